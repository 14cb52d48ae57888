#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "gateway/gateway_state.h"

namespace zemko::launch {

using Json = nlohmann::ordered_json;

// The gateway's answers are small; a longer one is not the gateway's.
inline constexpr std::size_t kControlAnswerLimit = 64 * 1024;

struct ControlAnswer {
  long status = 0;
  Json body;  // null when the answer had no JSON body
};

// A control call that got no answer (the gateway went away, or answered what it never does).
struct ControlUnreachable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One of the gateway's control calls (README "Control calls of the host") over loopback HTTP with
// the gateway's key, never through a proxy: `method` on `path` with `body` as JSON when given.
// The key and the body never reach an error message. Throws ControlUnreachable.
ControlAnswer control_call(const gateway::GatewayEndpoint& gateway, const char* method,
                           const std::string& path, const std::optional<Json>& body = std::nullopt);

}  // namespace zemko::launch
