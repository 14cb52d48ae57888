// A stand-in gateway for the supervisor tests. It records how it was launched in
// data/launches.jsonl of its portable root (VOSTEK_PORTABLE_ROOT, or the folder beside itself),
// then behaves as the word in the file `fake-mode` beside it says: ready, never-ready, other-pid,
// string-pid, fraction-pid, localhost-addr, no-port-addr, ready-on-5318, slow-ready, late-ready,
// exits (ends at once with exit code 1, as a gateway whose port is taken does), says-secrets-and-
// exits (first writes the lines of the file `fake-says` beside it on standard error), or
// floods-then-ready (writes 1 MiB on standard error before it gets ready, more than a pipe holds).
// Otherwise it runs until it is terminated.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string link_target(const std::string& path) {
  std::error_code ignored;
  return fs::read_symlink(path, ignored).string();
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "<unset>" : value;
}

// What every descriptor above standard error refers to, as the gateway finds them at its start.
std::vector<std::string> inherited_descriptors() {
  std::vector<std::string> found;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) std::exit(3);
  while (const dirent* entry = ::readdir(listing)) {
    int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd <= 2 || fd == ::dirfd(listing)) continue;
    found.push_back(entry->d_name +
                    (" " + link_target(std::string("/proc/self/fd/") + entry->d_name)));
  }
  ::closedir(listing);
  return found;
}

void record_launch(const fs::path& data, int argc, char** argv) {
  nlohmann::json record = {
      {"pid", ::getpid()},
      {"argv", std::vector<std::string>(argv, argv + argc)},
      {"exe", link_target("/proc/self/exe")},
      {"key", environment("VOSTEK_API_KEY")},
      {"portable", environment("VOSTEK_PORTABLE")},
      {"marker", environment("ZEMKO_TEST_MARKER")},
      {"stdin", link_target("/proc/self/fd/0")},
      {"stdout", link_target("/proc/self/fd/1")},
      {"stderr", link_target("/proc/self/fd/2")},
      {"cwd", fs::current_path().string()},
      {"root", environment("VOSTEK_PORTABLE_ROOT")},
      {"descriptors", inherited_descriptors()},
  };
  auto line = record.dump() + "\n";
  int fd =
      ::open((data / "launches.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    std::exit(3);
  ::close(fd);
}

void listen_on(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    std::exit(1);
  }
}

void write_readiness(const fs::path& data, const nlohmann::json& pid, const std::string& addr) {
  auto temporary = data / "gateway.json.tmp";
  std::ofstream(temporary) << nlohmann::json{
      {"pid", pid},
      {"addr", addr},
      {"version", "fake"}}.dump();
  fs::rename(temporary, data / "gateway.json");
}

// What this mode writes as `pid` and `addr`; nothing for a gateway that never gets ready.
std::optional<std::pair<nlohmann::json, std::string>> readiness_for(const std::string& mode,
                                                                    int port) {
  auto own = std::string("127.0.0.1:") + std::to_string(port);
  long pid = ::getpid();
  if (mode == "ready" || mode == "slow-ready" || mode == "late-ready" ||
      mode == "floods-then-ready")
    return {{pid, own}};
  if (mode == "ready-on-5318" && port == 5318) return {{pid, own}};
  if (mode == "other-pid") return {{static_cast<long>(::getppid()), own}};
  if (mode == "string-pid") return {{std::to_string(pid), own}};
  if (mode == "fraction-pid") return {{static_cast<double>(pid), own}};
  if (mode == "localhost-addr") return {{pid, "localhost:" + std::to_string(port)}};
  if (mode == "no-port-addr") return {{pid, "127.0.0.1"}};
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  auto folder = fs::read_symlink("/proc/self/exe").parent_path();
  const char* root = std::getenv("VOSTEK_PORTABLE_ROOT");
  auto data = (root != nullptr && *root != '\0' ? fs::path(root) : folder) / "data";
  fs::create_directories(data);
  record_launch(data, argc, argv);

  std::string mode;
  std::ifstream(folder / "fake-mode") >> mode;
  if (mode == "exits") return 1;
  if (mode == "says-secrets-and-exits") {
    std::cerr << read_text(folder / "fake-says") << std::flush;
    return 1;
  }
  if (mode == "floods-then-ready") {
    const std::string line(1023, 'x');
    for (int i = 0; i < 1024; ++i) std::cerr << line << '\n';
    std::cerr << std::flush;
  }
  std::string addr = argc == 6 ? argv[5] : "";
  int port = std::atoi(addr.substr(addr.rfind(':') + 1).c_str());
  if (auto readiness = readiness_for(mode, port)) {
    listen_on(port);
    // Holds its port well before it reports ready, as a gateway that starts slowly does.
    if (mode == "slow-ready") std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (mode == "late-ready") std::this_thread::sleep_for(std::chrono::seconds(5));
    write_readiness(data, readiness->first, readiness->second);
  }
  while (true) ::pause();
}
