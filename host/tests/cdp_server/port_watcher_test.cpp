#include "cdp_server/port_watcher.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include "cdp_server/remote_debugging.h"

namespace zemko::cdp {
namespace {

// A TCP listener on 127.0.0.1; port 0 picks a free one.
class Listener {
 public:
  explicit Listener(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(fd_, 4) == 0;
  }
  ~Listener() { ::close(fd_); }
  bool bound() const { return bound_; }
  int port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

 private:
  int fd_;
  bool bound_ = false;
};

TEST(PortWatcher, WritesTheListeningLineForAnyListenerOnTheDebugPort) {
  Listener listener(kDebugPort);
  ASSERT_TRUE(listener.bound()) << "port " << kDebugPort << " is taken";
  std::ostringstream out;

  EXPECT_TRUE(watch_port(PortWatch{.port = kDebugPort}, out));

  EXPECT_EQ(out.str(),
            "[remote-debug] 端口 9222 已监听，页面 ws 地址见 http://127.0.0.1:9222/json/list\n");
}

TEST(PortWatcher, WritesTheNotReadyLineWhenTheAttemptsRunOut) {
  int closed_port = 0;
  {
    Listener listener(0);
    ASSERT_TRUE(listener.bound());
    closed_port = listener.port();
  }
  std::ostringstream out;
  const PortWatch watch{.port = closed_port,
                        .attempts = 3,
                        .connect_timeout = std::chrono::milliseconds(100),
                        .pause = std::chrono::milliseconds(10)};

  EXPECT_FALSE(watch_port(watch, out));

  EXPECT_EQ(out.str(), not_ready_line(closed_port) + "\n");
  EXPECT_EQ(not_ready_line(kDebugPort),
            "[remote-debug] 10 秒内端口 9222 未就绪（可能被其他进程占用）");
}

}  // namespace
}  // namespace zemko::cdp
