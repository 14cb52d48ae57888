#include "gateway/launch_gateway.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>
#include <vector>

#include "gateway/api_key.h"
#include "gateway/descriptor.h"
#include "gateway/output_line.h"
#include "gateway/output_tail.h"
#include "gateway/process_launcher.h"
#include "gateway/readiness_wait.h"

namespace zemko::gateway {
namespace {

namespace fs = std::filesystem;

using PathOrFailure = std::variant<fs::path, GatewayFailure>;

PathOrFailure host_folder(const GatewayOptions& options) {
  if (options.host_folder) return *options.host_folder;
  std::error_code error;
  auto executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return GatewayFailure::host_folder_unknown(error.message());
  return executable.parent_path();
}

PathOrFailure find_executable(const fs::path& folder) {
  for (const char* name : kCandidateNames) {
    std::error_code ignored;
    if (fs::is_regular_file(folder / name, ignored)) return folder / name;
  }
  return GatewayFailure::not_in_place(folder.string());
}

// An installed copy (under /usr) or a folder that this user cannot write to.
bool is_installed_location(const fs::path& folder) {
  const std::string text = folder.string();
  // The slash in the prefix keeps a folder such as /usrlocal from matching. AT_EACCESS tests with
  // the effective user ID rather than the real one. A folder that does not exist also fails the
  // test and counts as installed.
  return text == "/usr" || text.starts_with("/usr/") ||
         ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0;
}

// Where the gateway keeps `.portable` and `data/`: beside its executable, unless that is an
// installed location and the host named a root of its own for that case.
fs::path portable_root(const fs::path& gateway_folder, const GatewayOptions& options) {
  if (options.installed_portable_root && is_installed_location(gateway_folder))
    return *options.installed_portable_root;
  return gateway_folder;
}

// Creates the root and an empty `.portable` in it unless an entry of that name exists; an
// existing one is left as is.
std::optional<GatewayFailure> mark_portable(const fs::path& root) {
  auto marker = root / ".portable";
  std::error_code error;
  if (fs::exists(fs::symlink_status(marker, error))) return std::nullopt;
  fs::create_directories(root, error);
  if (error) return GatewayFailure::portable_marker(error.message());
  Descriptor created(::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (created.fd() < 0 && errno != EEXIST)
    return GatewayFailure::portable_marker(std::system_category().message(errno));
  return std::nullopt;
}

// Each line the gateway on `address` writes on its standard error goes, marked with the address
// and masked, to the host's log and the tail that diagnostics show.
std::function<void(std::string_view)> keep_output(const std::string& address,
                                                  const GatewayOutput& output) {
  return [address, output](std::string_view raw) {
    std::string line = address + ": " + shown_output_line(raw);
    if (output.log) output.log("[gateway] " + line);
    output.tail->add(std::move(line));
  };
}

std::variant<ChildProcess, GatewayFailure> launch_on(
    const fs::path& executable, const fs::path& root, const std::string& address,
    const std::string& api_key, const GatewayOptions& options, const GatewayOutput& output) {
  auto launched = launch_process({executable,
                                  {"web", "--gateway", "--no-open", "--addr", address},
                                  {{"VOSTEK_PORTABLE", "1"},
                                   {std::string(kPortableRootVariable), root.string()},
                                   {"VOSTEK_API_KEY", api_key}},
                                  options.termination_grace});
  if (auto* error = std::get_if<std::string>(&launched))
    return GatewayFailure::launch_failed(*error);
  auto& process = std::get<LaunchedProcess>(launched);
  try {
    read_lines_in_background(std::move(process.standard_error), keep_output(address, output));
  } catch (const std::system_error& error) {
    return GatewayFailure::launch_failed(error.what());
  }
  return std::move(process.child);
}

fs::path data_folder_of(const fs::path& root) { return root / "data"; }

// The usual order, `first` moved to the front.
std::vector<int> port_order(std::optional<int> first) {
  std::vector<int> ports(kGatewayPorts.begin(), kGatewayPorts.end());
  // An absent or unknown port gives the end iterator, which leaves the usual order.
  auto found = first ? std::find(ports.begin(), ports.end(), *first) : ports.end();
  // Only the part up to `found` moves, so the others keep their order: 5319 first gives 5319,
  // 5317, 5318.
  if (found != ports.end()) std::rotate(ports.begin(), found, found + 1);
  return ports;
}

}  // namespace

std::optional<fs::path> gateway_data_folder(const GatewayOptions& options) {
  auto folder = host_folder(options);
  if (auto* path = std::get_if<fs::path>(&folder))
    return data_folder_of(portable_root(*path, options));
  return std::nullopt;
}

std::variant<LaunchedGateway, GatewayFailure> launch_gateway(const GatewayOptions& options,
                                                             const GatewayOutput& output,
                                                             const GiveUp& give_up,
                                                             std::optional<int> first_port) {
  auto folder = host_folder(options);
  if (auto* failure = std::get_if<GatewayFailure>(&folder)) return *failure;
  auto executable = find_executable(std::get<fs::path>(folder));
  if (auto* failure = std::get_if<GatewayFailure>(&executable)) return *failure;
  const auto& path = std::get<fs::path>(executable);
  const auto root = portable_root(path.parent_path(), options);
  if (auto failure = mark_portable(root)) return *failure;

  const ReadinessTiming timing{options.readiness_limit, options.poll_interval,
                               options.connect_timeout};
  std::optional<GatewayFailure> last_failure;
  for (int port : port_order(first_port)) {
    auto address = std::string(kLoopbackHost) + ":" + std::to_string(port);
    std::string api_key;
    try {
      api_key = make_gateway_api_key();
    } catch (const std::system_error& error) {
      return GatewayFailure::launch_failed(error.what());
    }
    auto launched = launch_on(path, root, address, api_key, options, output);
    if (auto* failure = std::get_if<GatewayFailure>(&launched)) return *failure;
    auto& child = std::get<ChildProcess>(launched);
    // A gateway that has ended will never get ready: the next port is tried at once.
    const auto ended_or_given_up = [&] { return child.exit_status() || give_up(); };
    if (auto addr = wait_until_ready(data_folder_of(root) / "gateway.json", child.pid(), timing,
                                     ended_or_given_up)) {
      return LaunchedGateway{std::move(child), GatewayInfo{"running", address, *addr, std::nullopt},
                             port, std::move(api_key)};
    }
    const auto ended = child.exit_status();
    last_failure =
        ended ? GatewayFailure::exited(address, *ended) : GatewayFailure::not_ready(address);
    child.terminate_and_wait();
    if (give_up()) break;
  }
  return *last_failure;
}

}  // namespace zemko::gateway
