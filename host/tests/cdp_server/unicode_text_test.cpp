/*
 * Checks the UTF-8 validator and the trimming and splitting at Unicode white space.
 */
#include "cdp_server/unicode_text.h"

#include <gtest/gtest.h>

namespace zemko::cdp {
namespace {

TEST(UnicodeText, ValidatesUtf8) {
  EXPECT_TRUE(is_valid_utf8("plain --flag 中文 \u3000"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong "/"
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xe4\xb8"));          // cut short
}

TEST(UnicodeText, TrimsAndSplitsAtUnicodeWhiteSpace) {
  // Only the ends are trimmed: the blank inside the key stays.
  EXPECT_EQ(trim_unicode_whitespace("\u3000 \tkey 1\r\n\u00a0"), "key 1");
  EXPECT_EQ(trim_unicode_whitespace(" \n "), "");
  // A run of blanks separates once, and blanks at the ends add no empty parts.
  EXPECT_EQ(split_at_unicode_whitespace(" a\t\tb\u2003c\n"),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(split_at_unicode_whitespace("  ").empty());
}

}  // namespace
}  // namespace zemko::cdp
