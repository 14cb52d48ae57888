#pragma once

#include <string>
#include <string_view>

namespace zemko::gateway {

// `text` with anything that looks like a key or token replaced by "***": the value after a name
// such as `Authorization`, `api_key` or `token` and a colon or equals sign, the word after `Bearer`
// or `Basic`, the user information of an address, `sk-` keys, JSON web tokens, hexadecimal runs of
// 32 digits or more and runs of 24 or more letters, digits, `_`, `+`, `=` and `-` that mix upper
// case, lower case and digits.
std::string mask_secrets(std::string_view text);

// A line that the gateway wrote, fit for the host's log and a page: control characters as '?', a
// malformed UTF-8 sequence as U+FFFD, and secrets masked.
std::string shown_output_line(std::string_view raw);

}  // namespace zemko::gateway
