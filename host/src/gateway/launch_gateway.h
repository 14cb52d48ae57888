#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "gateway/child_process.h"
#include "gateway/gateway_failure.h"
#include "gateway/gateway_options.h"
#include "gateway/gateway_state.h"
#include "gateway/output_tail.h"
#include "gateway/readiness_wait.h"

namespace zemko::gateway {

inline constexpr std::array<const char*, 2> kCandidateNames = {
    "zemko-gateway", "zemko-gateway-x86_64-unknown-linux-gnu"};
inline constexpr std::array<int, 3> kGatewayPorts = {5317, 5318, 5319};
inline constexpr const char* kLoopbackHost = "127.0.0.1";
// Tells the gateway its portable root: the folder that holds `.portable` and its `data/`.
inline constexpr std::string_view kPortableRootVariable = "VOSTEK_PORTABLE_ROOT";
// The portable root of an installed host: this folder in the host's application data folder.
inline constexpr const char* kInstalledPortableFolder = "gateway";

struct LaunchedGateway {
  ChildProcess child;
  GatewayInfo info;  // status "running" with `web_addr` and `addr`
  int port;          // the port of `web_addr`
  std::string api_key;
};

// Where the lines that launched gateways write on their standard error go.
struct GatewayOutput {
  std::shared_ptr<OutputTail> tail;
  LogSink log;
};

// The data folder of the gateway that `launch_gateway` starts with these options: `data/` in its
// portable root. Nothing when the host's own folder is unknown.
std::optional<std::filesystem::path> gateway_data_folder(const GatewayOptions& options);

// Finds the gateway beside the host, marks portable mode in its portable root (beside it, or for
// an installed location `installed_portable_root`) and launches it on the first port that
// becomes ready, each attempt with a key of its own; what each writes on its standard error goes to
// `output`. Fails with the last port's failure when none gets ready. Once `give_up` holds, the
// launched gateway is terminated and no further port is tried. `first_port`, one of
// kGatewayPorts, is tried before the others (a restart keeps the address that tools were given).
std::variant<LaunchedGateway, GatewayFailure> launch_gateway(
    const GatewayOptions& options, const GatewayOutput& output,
    const GiveUp& give_up = [] { return false; }, std::optional<int> first_port = std::nullopt);

}  // namespace zemko::gateway
