#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "gateway/child_process.h"
#include "gateway/gateway_options.h"

namespace zemko::gateway {

// The status record reported to the page; it never carries the gateway's API key.
struct GatewayInfo {
  std::string status = "starting";
  std::optional<std::string> web_addr;
  std::optional<std::string> addr;
  std::optional<std::string> error;

  bool operator==(const GatewayInfo&) const = default;
};

// The one process-wide record of the gateway; `lock` guards `child`, `info` and `generation`.
struct GatewayState {
  std::mutex lock;
  std::optional<ChildProcess> child;
  GatewayInfo info;
  // Bumped by every stop: a start begun before it lost the race, and its gateway is terminated
  // instead of recorded.
  std::uint64_t generation = 0;
  // Set before the first start; read without the lock.
  GatewayOptions options;
};

// Starts a detached thread that launches the gateway and records the outcome; returns at once.
// Throws std::system_error when the thread cannot be created.
void start_gateway_in_background(std::shared_ptr<GatewayState> state);

// Terminates the recorded gateway (waiting for it to end) and marks the state "stopped".
void stop_gateway(GatewayState& state);

GatewayInfo snapshot_gateway(GatewayState& state);

// Stops the gateway, resets the record to "starting" and starts it again in the background.
GatewayInfo restart_gateway(std::shared_ptr<GatewayState> state);

}  // namespace zemko::gateway
