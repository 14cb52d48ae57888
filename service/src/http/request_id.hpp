#pragma once

#include <string>
#include <string_view>

namespace zemko::http {

// The id that names a request in the access log and in the answer's X-Request-Id: the caller's
// own when it is 1 to 64 characters of letters, digits, '.', '_' and '-' (so that a proxy's id
// carries through), else a fresh one of 32 hexadecimal digits.
std::string request_id(std::string_view offered);

}  // namespace zemko::http
