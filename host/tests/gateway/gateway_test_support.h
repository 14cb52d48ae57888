#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gateway/gateway_state.h"

namespace zemko::gateway::test_support {

namespace fs = std::filesystem;

// Only a bound on how long a broken supervisor may keep the suite waiting; no test measures time.
inline constexpr auto kPatience = std::chrono::seconds(30);

// Keeps a run over three ports that never get ready to a few seconds instead of 45.
inline constexpr std::chrono::milliseconds never_ready_limit{1000};

inline bool eventually(const std::function<bool()>& condition) {
  auto until = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A process that exists and has not ended (a zombie has ended).
inline bool is_running(int pid) {
  auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

// A fresh folder standing in for the host's folder, removed again at the end of the test.
class HostFolder {
 public:
  HostFolder()
      : path_(fs::temp_directory_path() / ("zemko-supervisor-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~HostFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

  // Places the fake gateway under `name` and tells it how to behave.
  void install_fake(const std::string& name, const std::string& mode) const {
    fs::copy_file(ZEMKO_FAKE_GATEWAY, path_ / name, fs::copy_options::overwrite_existing);
    std::ofstream(path_ / "fake-mode") << mode;
  }

  std::vector<nlohmann::json> launches() const {
    std::vector<nlohmann::json> records;
    std::istringstream lines(read_text(path_ / "data" / "launches.jsonl"));
    for (std::string line; std::getline(lines, line);)
      records.push_back(nlohmann::json::parse(line));
    return records;
  }

  // A start ends as soon as its gateway is ready, so the limit is generous for gateways that get
  // ready on a busy machine; tests of gateways that never do shorten it (see never_ready_limit).
  GatewayOptions options() const {
    GatewayOptions options;
    options.host_folder = path_;
    options.readiness_limit = std::chrono::seconds(10);
    options.poll_interval = std::chrono::milliseconds(50);
    return options;
  }

 private:
  fs::path path_;
};

inline std::shared_ptr<GatewayState> make_state(const GatewayOptions& options) {
  auto state = std::make_shared<GatewayState>();
  state->options = options;
  return state;
}

// The record once the start has finished.
inline GatewayInfo wait_for_outcome(GatewayState& state) {
  eventually([&] { return snapshot_gateway(state).status != "starting"; });
  return snapshot_gateway(state);
}

inline int recorded_pid(GatewayState& state) {
  std::lock_guard guard(state.lock);
  return state.child ? state.child->pid() : -1;
}

}  // namespace zemko::gateway::test_support
