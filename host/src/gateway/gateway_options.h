#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zemko::gateway {

using namespace std::chrono_literals;

// Receives one line of the host's log, without its line break.
using LogSink = std::function<void(const std::string& line)>;

// How a start finds and waits for the gateway. The defaults are the product's values; tests shorten
// the waits and point the search at a folder of their own.
struct GatewayOptions {
  // Folder searched for the gateway executable; absent: the folder of the host's own executable.
  std::optional<std::filesystem::path> host_folder;
  // The gateway's portable root when its folder is an installed location (under /usr, or not
  // writable by this user); absent: always beside the executable.
  std::optional<std::filesystem::path> installed_portable_root;
  // How long one port may take to become ready, on the monotonic clock.
  std::chrono::milliseconds readiness_limit = 15s;
  std::chrono::milliseconds poll_interval = 300ms;
  // Connect timeout of the readiness test, for literal socket addresses.
  std::chrono::milliseconds connect_timeout = 1s;
  // Time a terminated gateway gets to end on SIGTERM before it is killed.
  std::chrono::milliseconds termination_grace = 2s;
  // How often a running gateway is looked at; one that ended by itself is started again after
  // `first_restart_delay`, doubling per restart up to `last_restart_delay`. A run of
  // `steady_run` or longer starts the doubling over.
  std::chrono::milliseconds watch_interval = 250ms;
  std::chrono::milliseconds first_restart_delay = 1s;
  std::chrono::milliseconds last_restart_delay = 60s;
  std::chrono::milliseconds steady_run = 60s;
  // Where the supervisor's log lines go: the gateway's failures and what it writes on its standard
  // error; absent, they go nowhere. The host writes them to its standard error.
  LogSink log;
};

}  // namespace zemko::gateway
