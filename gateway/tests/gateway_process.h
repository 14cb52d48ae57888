// The built zemko-gateway as a real process in a temporary folder, for the tests that run it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace gateway_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;

inline constexpr const char* kKey = "00112233445566778899aabbccddeeff";
// Only a bound on how long a broken gateway may keep the suite waiting.
inline constexpr auto kPatience = std::chrono::seconds(20);

// A file that is absent gives an empty string, which lets callers poll for a file before it
// exists.
inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test a fresh root_ and a gateway whose process id is pid_. Once the process has been
// reaped pid_ must be -1, since TearDown() waits for, and if need be kills, whatever it names.
class GatewayProcess : public ::testing::Test {
 public:
  static inline const std::vector<std::string> kArgs = {"web", "--gateway", "--no-open", "--addr",
                                                        "127.0.0.1:0"};

 protected:
  void SetUp() override {
    // The process id keeps test programs that run side by side apart; the removal clears what an
    // earlier one with the same id left.
    root_ = fs::temp_directory_path() / ("zemko-gateway-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    executable_ = root_ / "zemko-gateway";
    // Runs from a copy because portable mode puts the data folder beside the executable, here
    // root_/data.
    fs::copy_file(ZEMKO_GATEWAY_EXECUTABLE, executable_);
  }

  void TearDown() override {
    // waitpid() gives 0 only for a child still running. The pid_ > 0 test matters because kill()
    // with -1 would signal every process it may.
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    // In a sanitizer build a finding in the gateway fails the test that ran it.
    const std::string errors = read_text(root_ / "stderr.txt");
    EXPECT_EQ(errors.find("Sanitizer:"), std::string::npos) << errors;
    fs::remove_all(root_);
  }

  void spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> argv_text = {executable_.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into argv_text, which must not grow from here on; posix_spawn() also
    // needs the null at the end.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env;
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    auto err = (root_ / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Truncated at each start, so the log holds the latest run only.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // envp replaces the environment, so the gateway sees only the variables the test lists.
    int result = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(result, 0);
  }

  // Exit code of the gateway, or -1 when it did not end by itself within the patience bound.
  int wait_for_exit() {
    auto until = std::chrono::steady_clock::now() + kPatience;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // Reaped: the id may now belong to another process.
        pid_ = -1;
        // A death by signal gives 128 plus its number, as shells do: SIGKILL, 9, gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // pid_ stays set, so TearDown() still ends the process.
    return -1;
  }

  nlohmann::json wait_for_readiness_file(const fs::path& path) {
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      // With exceptions off, absent or half-written text gives a discarded value, which is no
      // object, so the loop tries again.
      auto json = nlohmann::json::parse(read_text(path), nullptr, false);
      if (json.is_object()) return json;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
  }

  static http::status get(const std::string& addr, const std::string& target,
                          const std::string& authorization) {
    auto colon = addr.rfind(':');
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::ip::tcp::resolver resolver(io);
    asio::connect(socket, resolver.resolve(addr.substr(0, colon), addr.substr(colon + 1)));
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, addr);
    if (!authorization.empty()) request.set(http::field::authorization, authorization);
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return response.result();
  }

  // HOME lies in root_, so a run outside portable mode writes into the test's folder too.
  std::vector<std::string> base_env() const { return {"HOME=" + (root_ / "home").string()}; }

  fs::path root_;
  fs::path executable_;
  pid_t pid_ = -1;
};

}  // namespace gateway_test
