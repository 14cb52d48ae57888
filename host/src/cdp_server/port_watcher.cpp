#include "cdp_server/port_watcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

namespace zemko::cdp {
namespace {

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool wait_until_connected(int fd, std::chrono::milliseconds timeout) {
  pollfd entry{fd, POLLOUT, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace

bool can_connect(int port, std::chrono::milliseconds timeout) {
  Socket socket;
  if (socket.fd() < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return true;
  }
  return errno == EINPROGRESS && wait_until_connected(socket.fd(), timeout);
}

std::string listening_line(int port) {
  const std::string number = std::to_string(port);
  return "[remote-debug] 端口 " + number + " 已监听，页面 ws 地址见 http://127.0.0.1:" + number +
         "/json/list";
}

std::string not_ready_line(int port) {
  return "[remote-debug] 10 秒内端口 " + std::to_string(port) + " 未就绪（可能被其他进程占用）";
}

bool watch_port(const PortWatch& watch, std::ostream& out) {
  for (int attempt = 0; attempt < watch.attempts; ++attempt) {
    if (can_connect(watch.port, watch.connect_timeout)) {
      out << listening_line(watch.port) << std::endl;
      return true;
    }
    std::this_thread::sleep_for(watch.pause);
  }
  out << not_ready_line(watch.port) << std::endl;
  return false;
}

}  // namespace zemko::cdp
