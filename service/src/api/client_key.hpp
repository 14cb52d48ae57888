#pragma once

#include <string>

namespace zemko::api {

// The key a client address is limited and remembered under: an IPv4 address as it is (an
// IPv4-mapped IPv6 address as the IPv4 address it carries), an IPv6 address by its /64, since
// one subscriber is usually given a whole /64 and could otherwise take a new address per request.
// Text that is no address is its own key.
std::string client_key(const std::string& address);

}  // namespace zemko::api
