/*
 * Checks is_authorized() against a table of headers: it accepts the scheme, one space and the
 * exact key, and refuses near misses in case, spacing, length or a digit.
 */
#include "bearer_auth.h"

#include <gtest/gtest.h>

namespace zemko::gateway {
namespace {

TEST(BearerAuth, AcceptsOnlyTheExactKeyAfterTheBearerScheme) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string header;
    bool authorized;
  };
  // The two wrong keys of full length differ in the first and in the last character, so a
  // comparison that skips either end is caught.
  const Case cases[] = {
      {"Bearer " + key, true},
      {"", false},
      {key, false},
      {"bearer " + key, false},
      {"Bearer  " + key, false},
      {"Bearer " + key.substr(1), false},
      {"Bearer " + key + "0", false},
      {"Bearer 1123456789abcdef0123456789abcdef", false},
      {"Bearer 0123456789abcdef0123456789abcdee", false},
      {"Basic " + key, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_authorized(c.header, key), c.authorized) << c.header;
  }
}

TEST(BearerAuth, AnEmptyKeyAuthorisesNobody) { EXPECT_FALSE(is_authorized("Bearer ", "")); }

}  // namespace
}  // namespace zemko::gateway
