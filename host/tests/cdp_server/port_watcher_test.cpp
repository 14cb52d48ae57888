/*
 * Checks watch_port, which retries a readiness callback and writes one line about the outcome, and
 * the probes that ask a real loopback port whether it answers. The watch_port tests need no
 * network, only a counter and a string stream. The discovery probes run against Listener, which
 * serves a single connection on its own thread with the answer given by the table row.
 */
#include "cdp_server/port_watcher.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "cdp_server/remote_debugging.h"

namespace zemko::cdp {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using std::chrono::milliseconds;

// The Silent row gets no answer at all, so its probe can end only by running into this limit.
constexpr milliseconds kTimeout(300);

TEST(PortWatcher, WritesTheListeningLineOnceThePortIsReady) {
  int attempts = 0;
  std::ostringstream out;

  // The callback turns true on its third call, so a count of three shows both the retrying and the
  // stop at the first success.
  EXPECT_TRUE(watch_port(
      PortWatch{.port = kDebugPort, .pause = milliseconds(1)},
      [&attempts] { return ++attempts == 3; }, out));

  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(out.str(),
            "[remote-debug] 端口 9222 已监听，页面 ws 地址见 http://127.0.0.1:9222/json/list\n");
}

TEST(PortWatcher, WritesTheNotReadyLineWhenTheAttemptsRunOut) {
  int attempts = 0;
  std::ostringstream out;

  EXPECT_FALSE(watch_port(
      PortWatch{.port = kDebugPort, .pause = milliseconds(1)},
      [&attempts] {
        ++attempts;
        return false;
      },
      out));

  // The test sets only the pause, so 20 is PortWatch's own number of attempts. The expected line
  // says 10 seconds even with a pause of 1 ms: its text does not follow the pause.
  EXPECT_EQ(attempts, 20);
  EXPECT_EQ(out.str(), "[remote-debug] 10 秒内端口 9222 未就绪（可能被其他进程占用）\n");
}

// A loopback listener that answers each connection with `answer` (nothing when empty) and keeps
// it open until the other side closes.
class Listener {
 public:
  // Port 0 lets the system choose a free port. The acceptor already listens before the thread
  // starts, so a probe can connect at once.
  explicit Listener(std::string answer)
      : acceptor_(io_, {net::ip::address_v4::loopback(), 0}), answer_(std::move(answer)) {
    thread_ = std::thread([this] { serve(); });
  }
  // Connects to its own port so that an accept still waiting returns; without this, join would
  // hang when no probe ever came. The temporary socket closes straight away, which ends the reads
  // in serve.
  ~Listener() {
    boost::system::error_code ignored;
    tcp::socket(io_).connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  void serve() {
    boost::system::error_code error;
    tcp::socket socket(io_);
    acceptor_.accept(socket, error);
    std::string request;
    net::read_until(socket, net::dynamic_buffer(request), "\r\n\r\n", error);
    if (!answer_.empty()) net::write(socket, net::buffer(answer_), error);
    // Reads and drops input until the other side closes and sets the error. Closing first would
    // end the Silent probe early instead of letting it time out.
    for (char chunk[64]; !error;) socket.read_some(net::buffer(chunk), error);
  }

  net::io_context io_;
  tcp::acceptor acceptor_;
  std::string answer_;
  std::thread thread_;
};

struct DiscoveryCase {
  std::string name;
  std::string answer;  // empty: the listener never answers
  bool ready;
};

class DiscoveryProbe : public testing::TestWithParam<DiscoveryCase> {};

TEST_P(DiscoveryProbe, CountsOnlyADiscoveryAnswer) {
  Listener listener(GetParam().answer);

  EXPECT_EQ(answers_discovery(listener.port(), kTimeout), GetParam().ready);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiscoveryProbe,
    testing::Values(DiscoveryCase{"Found", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", true},
                    DiscoveryCase{"EngineNotReachable", "HTTP/1.1 502 Bad Gateway\r\n\r\n", false},
                    DiscoveryCase{"NotFound", "HTTP/1.1 404 Not Found\r\n\r\n", false},
                    DiscoveryCase{"NotHttp", "SSH-2.0-OpenSSH_9.2\r\n", false},
                    DiscoveryCase{"Silent", "", false}),
    [](const testing::TestParamInfo<DiscoveryCase>& info) { return info.param.name; });

TEST(DiscoveryProbeOnAClosedPort, IsNotReady) {
  int closed_port = 0;
  {
    net::io_context io;
    // The temporary acceptor is closed at the end of this statement, which leaves a port number
    // with no listener behind it.
    closed_port = tcp::acceptor(io, {net::ip::address_v4::loopback(), 0}).local_endpoint().port();
  }
  EXPECT_FALSE(can_connect(closed_port, kTimeout));
  EXPECT_FALSE(answers_discovery(closed_port, kTimeout));
}

}  // namespace
}  // namespace zemko::cdp
