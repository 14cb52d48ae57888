#pragma once

#include <array>
#include <string>
#include <variant>

#include "gateway/child_process.h"
#include "gateway/gateway_options.h"
#include "gateway/gateway_state.h"

namespace zemko::gateway {

inline constexpr std::array<const char*, 2> kCandidateNames = {
    "zemko-gateway", "zemko-gateway-x86_64-unknown-linux-gnu"};
inline constexpr std::array<int, 3> kGatewayPorts = {5317, 5318, 5319};
inline constexpr const char* kLoopbackHost = "127.0.0.1";

struct LaunchedGateway {
  ChildProcess child;
  GatewayInfo info;  // status "running" with `web_addr` and `addr`
};

// Finds the gateway beside the host, marks portable mode and launches it on the first port that
// becomes ready, each attempt with a key of its own. Fails with the message for `GatewayInfo`.
std::variant<LaunchedGateway, std::string> launch_gateway(const GatewayOptions& options);

}  // namespace zemko::gateway
