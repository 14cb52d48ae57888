#pragma once

#include <string>

namespace zemko::gateway {

inline constexpr std::size_t kApiKeyLength = 32;

// A fresh gateway API key: 32 lowercase hexadecimal characters from the operating system's random
// source, so no other local process can reproduce it. Throws std::system_error when the source
// cannot be read.
std::string make_gateway_api_key();

}  // namespace zemko::gateway
