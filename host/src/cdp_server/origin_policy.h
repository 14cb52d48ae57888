#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace zemko::cdp {

// What the debug port judges a request by: its target and every Host and Origin header it sent.
struct RequestIdentity {
  std::string_view target;
  std::vector<std::string_view> hosts;
  std::vector<std::string_view> origins;
};

// Why the debug port on `port` refuses the request; none when it is served. Served are requests
// naming the port under a loopback name (a page whose own host name resolves to 127.0.0.1 is
// refused) from the port's own origins or from clients that send no Origin (command-line tools).
std::optional<std::string_view> refusal_reason(const RequestIdentity& request, int port);

}  // namespace zemko::cdp
