#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gateway/child_process.h"
#include "gateway/gateway_failure.h"
#include "gateway/gateway_options.h"
#include "gateway/output_tail.h"

namespace zemko::gateway {

// The status record reported to the page; it never carries the gateway's API key. The page
// reads `error` as its message; diagnostics give its parts.
struct GatewayInfo {
  std::string status = "starting";
  std::optional<std::string> web_addr;
  std::optional<std::string> addr;
  std::optional<GatewayFailure> error;

  bool operator==(const GatewayInfo&) const = default;
};

// Where the running gateway answers and the key its control calls take; never shown to the page.
struct GatewayEndpoint {
  std::string address;  // host:port on loopback
  std::string api_key;

  bool operator==(const GatewayEndpoint&) const = default;
};

// How many of the last lines the gateways wrote on standard error are kept for diagnostics.
inline constexpr std::size_t kKeptOutputLines = 20;

// The one process-wide record of the gateway; `lock` guards `child` and `info`.
struct GatewayState {
  std::mutex lock;
  std::optional<ChildProcess> child;
  GatewayInfo info;
  // The running gateway's key, empty while none runs.
  std::string api_key;
  // The port of the last gateway that got ready: every later start, a restart the page asks for
  // among them, tries it first, since tools keep the base URL they were given.
  std::optional<int> last_port;
  // Bumped by every stop (under `lock`): a start begun before it lost the race; it gives up its
  // launch, and a gateway it launched is terminated instead of recorded.
  std::atomic<std::uint64_t> generation = 0;
  // Held by the start that is launching. A stop waits for it, so an overtaken launch has ended and
  // freed its port before the next start binds.
  std::mutex launch_lock;
  // Set before the first start; read without the lock.
  GatewayOptions options;
  // Called (set before the first start, on the supervisor's thread, without the lock) once a
  // gateway got ready and was recorded: a new gateway holds nothing the host handed the last one.
  std::function<void(const GatewayEndpoint&)> on_started;
  // What the gateways of this host wrote on standard error, masked; locked on its own.
  std::shared_ptr<OutputTail> standard_error = std::make_shared<OutputTail>(kKeptOutputLines);
};

// What the page's diagnostics show: the parts of the record's error and the last lines the
// gateways wrote on standard error, oldest first.
struct GatewayDiagnostics {
  std::optional<GatewayFailure> error;
  std::vector<std::string> standard_error;
};

// Starts a detached thread that launches the gateway and records the outcome; returns at once.
// The thread then watches the gateway: one that ends by itself is recorded as "failed" with how it
// ended, and after a back-off (options.first_restart_delay, doubling per restart up to
// options.last_restart_delay, starting over after a run of options.steady_run) "starting" again
// on the port it had, then the others. A stop ends the watching and any restart.
// Throws std::system_error when the thread cannot be created.
void start_gateway_in_background(std::shared_ptr<GatewayState> state);

// The host's first start, which waits until the page has drawn: starts the gateway in the
// background unless a stop or restart (which the page may ask for) came first. Says whether it did.
bool start_first_gateway(std::shared_ptr<GatewayState> state);

// Terminates the recorded gateway (waiting for it to end) and marks the state "stopped"; a start
// still launching gives up, and the stop returns once its gateway has ended too.
void stop_gateway(GatewayState& state);

GatewayInfo snapshot_gateway(GatewayState& state);

// The running gateway's address and key; nothing unless one runs.
std::optional<GatewayEndpoint> running_endpoint(GatewayState& state);

GatewayDiagnostics diagnose_gateway(GatewayState& state);

// Stops the gateway, resets the record to "starting" and starts it again in the background, on
// the port it had when that is free.
GatewayInfo restart_gateway(std::shared_ptr<GatewayState> state);

}  // namespace zemko::gateway
