#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zemko::cdp {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` without leading and trailing Unicode white space. Expects valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

// The words of `text` between runs of Unicode white space; never an empty word. Expects valid
// UTF-8.
std::vector<std::string> split_at_unicode_whitespace(std::string_view text);

}  // namespace zemko::cdp
