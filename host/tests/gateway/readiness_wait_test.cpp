/*
 * Checks how a gateway is judged ready, without launching one. read_ready_addr must take an
 * address from a JSON file only when that file names the expected pid, can_connect must tell an
 * address that accepts connections from one that does not, and wait_until_ready must need a file
 * with the right pid and an address that connects. The tests write the readiness file into a
 * HostFolder themselves, and a Listener supplies a port that really accepts.
 */
#include "gateway/readiness_wait.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "gateway_test_support.h"

namespace zemko::gateway {
namespace {

namespace fs = std::filesystem;
using test_support::HostFolder;

TEST(ReadyAddr, OnlyAFileNamingTheProcessWithAStringAddrCounts) {
  HostFolder folder;
  auto file = folder.path() / "gateway.json";
  struct Case {
    std::string content;
    std::optional<std::string> addr;
  };
  // The pid has to be a JSON integer equal to 4242, so the string "4242" and the floating-point
  // 4242.0 are refused along with other numbers. 18446744073709551615 is 2^64 - 1, which no signed
  // 64-bit integer can hold. The last three rows are cut-off JSON, an array and an empty file,
  // which must yield no address rather than an exception.
  const Case cases[] = {
      {R"({"pid": 4242, "addr": "127.0.0.1:5317", "version": "1"})", "127.0.0.1:5317"},
      {R"({"addr": "localhost:5317", "pid": 4242})", "localhost:5317"},
      {R"({"pid": 4243, "addr": "127.0.0.1:5317"})", std::nullopt},
      {R"({"pid": "4242", "addr": "127.0.0.1:5317"})", std::nullopt},
      {R"({"pid": 4242.0, "addr": "127.0.0.1:5317"})", std::nullopt},
      {R"({"pid": 4242.5, "addr": "127.0.0.1:5317"})", std::nullopt},
      {R"({"pid": -4242, "addr": "127.0.0.1:5317"})", std::nullopt},
      {R"({"pid": 18446744073709551615, "addr": "127.0.0.1:5317"})", std::nullopt},
      {R"({"pid": 4242})", std::nullopt},
      {R"({"pid": 4242, "addr": 5317})", std::nullopt},
      {R"({"pid": 4242, "addr": "127.0.0.1:5317")", std::nullopt},
      {R"([4242, "127.0.0.1:5317"])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // The temporary stream closes at the end of this statement, so the content is flushed before
    // the next line reads it.
    std::ofstream(file, std::ios::trunc) << c.content;
    EXPECT_EQ(read_ready_addr(file, 4242), c.addr) << c.content;
  }
  fs::remove(file);
  EXPECT_EQ(read_ready_addr(file, 4242), std::nullopt);
}

// A loopback listener on a port of the system's choosing.
class Listener {
 public:
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // The port stays 0, which makes bind pick a free one; getsockname then tells which. Nobody
    // calls accept, as the kernel completes connections into the listen backlog by itself.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
};

TEST(CanConnect, LiteralAddressesAndResolvedHostNamesWithAPortConnect) {
  Listener listener;
  int closed_port;
  {
    // Its socket closes at the end of this block, leaving a port number on which nothing listens.
    // The first listener still holds its own port, so the two numbers differ.
    Listener gone;
    closed_port = gone.port();
  }
  const auto port = std::to_string(listener.port());
  struct Case {
    std::string addr;
    bool connects;
  };
  // A missing, empty or non-numeric port must fail even though the host part is reachable. The
  // .invalid domain is reserved and never resolves.
  const Case cases[] = {
      {"127.0.0.1:" + port, true},
      {"localhost:" + port, true},
      {"127.0.0.1:" + std::to_string(closed_port), false},
      {"127.0.0.1", false},
      {"localhost", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:port", false},
      {"no-such-host.invalid:" + port, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(can_connect(c.addr, std::chrono::seconds(1)), c.connects) << c.addr;
  }
}

TEST(WaitUntilReady, GivesUpWhenTheFileNeverNamesTheProcess) {
  HostFolder folder;
  Listener listener;
  auto file = folder.path() / "gateway.json";
  // The address does connect, so the wrong pid is all that can keep this from counting as ready.
  std::ofstream(file) << nlohmann::json{{"pid", ::getpid() + 1},
                                        {"addr", "127.0.0.1:" + std::to_string(listener.port())}};

  EXPECT_EQ(wait_until_ready(file, ::getpid(),
                             {std::chrono::milliseconds(200), std::chrono::milliseconds(20),
                              std::chrono::seconds(1)}),
            std::nullopt);
}

TEST(WaitUntilReady, ReportsTheAddrOnceTheFileNamesTheProcessAndItConnects) {
  HostFolder folder;
  Listener listener;
  auto file = folder.path() / "gateway.json";
  auto addr = "127.0.0.1:" + std::to_string(listener.port());
  std::ofstream(file) << nlohmann::json{{"pid", ::getpid()}, {"addr", addr}};

  // The test's own pid stands in for the gateway's. File and listener are in place beforehand, so
  // the ten seconds are a ceiling and not a delay.
  EXPECT_EQ(wait_until_ready(
                file, ::getpid(),
                {std::chrono::seconds(10), std::chrono::milliseconds(20), std::chrono::seconds(1)}),
            addr);
}

}  // namespace
}  // namespace zemko::gateway
