/*
 * Turns the options into a running gateway: it finds the executable, picks and marks the portable
 * root, then tries the ports in turn until a gateway becomes ready. The steps report failure as a
 * message, which launch_gateway passes on as its own result. Each attempt owns its child process,
 * which is moved into the result on success and otherwise terminated before the next port.
 * gateway_data_folder uses the same root helpers without launching anything.
 */
#include "gateway/launch_gateway.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "gateway/api_key.h"
#include "gateway/process_launcher.h"
#include "gateway/readiness_wait.h"

namespace zemko::gateway {
namespace {

namespace fs = std::filesystem;

using PathOrMessage = std::variant<fs::path, std::string>;

PathOrMessage host_folder(const GatewayOptions& options) {
  if (options.host_folder) return *options.host_folder;
  std::error_code error;
  // The link /proc/self/exe names the running host's binary, whatever the working directory or
  // argv[0].
  auto executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return "取主程序目录失败: " + error.message();
  return executable.parent_path();
}

// Names what this platform needs: the gateway in the folder of zemko-client itself.
std::string not_in_place_message(const fs::path& folder) {
  std::string names;
  for (const char* name : kCandidateNames)
    names += (names.empty() ? "" : " / ") + std::string(name);
  return "zemko-gateway 二进制未就位（找过 " + names +
         "）——请先构建 zemko-gateway（cmake --build build --target zemko-gateway），"
         "并把它放在 zemko-client 所在的目录：" +
         folder.string();
}

PathOrMessage find_executable(const fs::path& folder) {
  for (const char* name : kCandidateNames) {
    std::error_code ignored;
    if (fs::is_regular_file(folder / name, ignored)) return folder / name;
  }
  return not_in_place_message(folder);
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
std::optional<std::string> mark_portable(const fs::path& root) {
  auto marker = root / ".portable";
  std::error_code error;
  // symlink_status does not follow links, so even a dangling link named `.portable` counts as
  // present.
  if (fs::exists(fs::symlink_status(marker, error))) return std::nullopt;
  fs::create_directories(root, error);
  if (error) return "写 .portable 失败: " + error.message();
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  // O_EXCL makes the open fail if another process created the marker since the check above; EEXIST
  // then means the goal is met.
  if (fd < 0 && errno != EEXIST)
    return "写 .portable 失败: " + std::system_category().message(errno);
  if (fd >= 0) ::close(fd);
  return std::nullopt;
}

std::variant<ChildProcess, std::string> launch_on(const fs::path& executable, const fs::path& root,
                                                  const std::string& address,
                                                  const GatewayOptions& options) {
  std::string api_key;
  try {
    // Made per call, so each port attempt gets a new key; a failing random source becomes a
    // message instead of an exception.
    api_key = make_gateway_api_key();
  } catch (const std::system_error& error) {
    return std::string(error.what());
  }
  return launch_process({executable,
                         {"web", "--gateway", "--no-open", "--addr", address},
                         {{"VOSTEK_PORTABLE", "1"},
                          {std::string(kPortableRootVariable), root.string()},
                          {"VOSTEK_API_KEY", std::move(api_key)}},
                         options.termination_grace});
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

std::string ended_message(const std::string& address, int status) {
  // WEXITSTATUS has a meaning only after a normal exit, so death by signal is told apart first.
  const std::string how = WIFSIGNALED(status)
                              ? "被信号 " + std::to_string(WTERMSIG(status)) + " 终止"
                              : "退出码 " + std::to_string(WEXITSTATUS(status));
  return "gateway 在 " + address + " 上退出（" + how + "）";
}

std::optional<fs::path> gateway_data_folder(const GatewayOptions& options) {
  auto folder = host_folder(options);
  if (auto* path = std::get_if<fs::path>(&folder))
    return data_folder_of(portable_root(*path, options));
  return std::nullopt;
}

std::variant<LaunchedGateway, std::string> launch_gateway(const GatewayOptions& options,
                                                          const GiveUp& give_up,
                                                          std::optional<int> first_port) {
  auto folder = host_folder(options);
  if (auto* message = std::get_if<std::string>(&folder)) return *message;
  auto executable = find_executable(std::get<fs::path>(folder));
  if (auto* message = std::get_if<std::string>(&executable)) return *message;
  const auto& path = std::get<fs::path>(executable);
  const auto root = portable_root(path.parent_path(), options);
  if (auto message = mark_portable(root)) return *message;

  const ReadinessTiming timing{options.readiness_limit, options.poll_interval,
                               options.connect_timeout};
  std::string last_message;
  for (int port : port_order(first_port)) {
    auto address = std::string(kLoopbackHost) + ":" + std::to_string(port);
    auto launched = launch_on(path, root, address, options);
    // A launch that fails outright ends the search; only a gateway that started but did not become
    // ready leads to the next port.
    if (auto* error = std::get_if<std::string>(&launched)) return "拉起 gateway 失败: " + *error;
    auto& child = std::get<ChildProcess>(launched);
    // A gateway that has ended will never get ready: the next port is tried at once.
    const auto ended_or_given_up = [&] { return child.exit_status() || give_up(); };
    if (auto addr = wait_until_ready(data_folder_of(root) / "gateway.json", child.pid(), timing,
                                     ended_or_given_up)) {
      // The move hands ownership to the caller; a child left in this scope would be terminated by
      // its destructor.
      return LaunchedGateway{std::move(child), GatewayInfo{"running", address, *addr, std::nullopt},
                             port};
    }
    // If the wait above already reaped the child, exit_status returns the status it stored then.
    const auto ended = child.exit_status();
    last_message =
        ended ? ended_message(address, *ended) : "gateway 在 " + address + " 上未就绪（超时）";
    // Returns at once for a reaped child; otherwise the process is terminated and waited for
    // before the next port is tried.
    child.terminate_and_wait();
    if (give_up()) break;
  }
  return last_message;
}

}  // namespace zemko::gateway
