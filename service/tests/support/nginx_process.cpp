/*
 * Starts nginx as a child process in front of two service instances and stops it again on
 * destruction. The constructor picks a loopback port, fills the configuration template, forks, and
 * polls the port until a connection succeeds, so a constructed object is ready for requests. Its
 * files go under the "nginx" folder in the test's directory, which therefore has to outlive the
 * process.
 */
#include "support/nginx_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace zemko::test {
namespace {

constexpr auto start_deadline = std::chrono::seconds(20);

// Port 0 lets the kernel choose an unused port; the acceptor closes on return, which leaves the
// port for nginx to bind.
unsigned short free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

std::string address(unsigned short port) { return "127.0.0.1:" + std::to_string(port); }

std::string render(const std::map<std::string, std::string>& values) {
  std::ifstream in(ZEMKO_NGINX_TEMPLATE);
  std::stringstream text;
  text << in.rdbuf();
  std::string config = text.str();
  for (const auto& [name, value] : values) {
    // The search resumes at the start of the inserted value, so a value must not contain its own
    // placeholder or the loop would not end.
    for (auto at = config.find(name); at != std::string::npos; at = config.find(name, at)) {
      config.replace(at, name.size(), value);
    }
  }
  return config;
}

bool accepts(unsigned short port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, error);
  return !error;
}

}  // namespace

NginxProcess::NginxProcess(const std::filesystem::path& dir,
                           const std::vector<unsigned short>& upstreams) {
  // The template has one placeholder for each of the two instances.
  if (upstreams.size() != 2) throw std::invalid_argument("the example balances two instances");
  const std::filesystem::path prefix = dir / "nginx";
  std::filesystem::create_directories(prefix);
  port_ = free_port();
  const std::filesystem::path config = prefix / "nginx.conf";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before nginx is forked to read it.
  std::ofstream(config) << render({{"@PREFIX@", prefix.string()},
                                   {"@LISTEN@", address(port_)},
                                   {"@INSTANCE_A@", address(upstreams[0])},
                                   {"@INSTANCE_B@", address(upstreams[1])}});
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    execl("/usr/sbin/nginx", "nginx", "-q", "-p", prefix.c_str(), "-c", config.c_str(), nullptr);
    // Reached only when execl fails; _exit leaves without running the exit handlers and stream
    // flushes inherited from the test process.
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + start_deadline;
  while (!accepts(port_)) {
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended, so an
    // early exit is noticed without waiting for the deadline.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_ || std::chrono::steady_clock::now() > deadline) {
      pid_ = -1;
      throw std::runtime_error("nginx did not start; see " + (prefix / "error.log").string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

NginxProcess::~NginxProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Waiting reaps the child and ensures that it has ended before the caller goes on to delete its
  // files.
  waitpid(pid_, nullptr, 0);
}

}  // namespace zemko::test
