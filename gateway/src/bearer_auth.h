#pragma once

#include <string_view>

namespace zemko::gateway {

// True when `authorization` is exactly "Bearer " followed by `api_key`. The key comparison takes
// the same time wherever the first difference is, so the key cannot be guessed byte by byte.
bool is_authorized(std::string_view authorization, std::string_view api_key);

// Whether `given` equals `expected`, in time that depends on `expected`'s length only.
bool equal_in_constant_time(std::string_view given, std::string_view expected);

}  // namespace zemko::gateway
