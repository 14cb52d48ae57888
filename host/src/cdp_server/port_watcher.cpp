#include "cdp_server/port_watcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <thread>

namespace zemko::cdp {
namespace {

// Owns one descriptor and closes it on scope exit. It holds -1 when the socket could not be
// created, which connect_loopback checks before any other call uses it.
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

using Clock = std::chrono::steady_clock;

bool wait_for(int fd, short events, Clock::time_point deadline) {
  pollfd entry{fd, events, 0};
  int ready = 0;
  do {
    // Rounds up so that a remainder of 0.4 ms waits 1 ms instead of polling with 0. The clamp
    // below matters because poll takes a negative timeout as "wait forever"; once the deadline has
    // passed, it checks once without waiting.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
  } while (ready < 0 && errno == EINTR);
  // Errors and hang-ups also count as ready, so the caller's next socket call has to tell success
  // from failure.
  return ready > 0;
}

bool connect_loopback(const Socket& socket, int port, Clock::time_point deadline) {
  if (socket.fd() < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return true;
  }
  // A connect still in progress makes the socket writable when it ends, whether it succeeded or
  // failed; SO_ERROR then holds the result.
  if (errno != EINPROGRESS || !wait_for(socket.fd(), POLLOUT, deadline)) return false;
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool send_all(const Socket& socket, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (!wait_for(socket.fd(), POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
    // process.
    const ssize_t sent = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno != EINTR && errno != EAGAIN) return false;
    if (sent > 0) bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// The first `size` bytes the peer sends, or fewer when it stops or the deadline passes.
std::string receive_prefix(const Socket& socket, std::size_t size, Clock::time_point deadline) {
  std::string received;
  char chunk[64];
  while (received.size() < size && wait_for(socket.fd(), POLLIN, deadline)) {
    const ssize_t got =
        ::recv(socket.fd(), chunk, std::min(sizeof chunk, size - received.size()), 0);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;
    if (got > 0) received.append(chunk, static_cast<std::size_t>(got));
  }
  return received;
}

}  // namespace

bool can_connect(int port, std::chrono::milliseconds timeout) {
  return connect_loopback(Socket(), port, Clock::now() + timeout);
}

bool answers_discovery(int port, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  const Socket socket;
  const std::string request =
      "GET /json/version HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nConnection: close\r\n\r\n";
  // The 13 bytes include the space after the status, so they can be compared whole without reading
  // the rest of the reply.
  const std::string_view ok = "HTTP/1.1 200 ";
  return connect_loopback(socket, port, deadline) && send_all(socket, request, deadline) &&
         receive_prefix(socket, ok.size(), deadline) == ok;
}

std::string listening_line(int port) {
  const std::string number = std::to_string(port);
  return "[remote-debug] 端口 " + number + " 已监听，页面 ws 地址见 http://127.0.0.1:" + number +
         "/json/list";
}

// The 10 seconds are PortWatch's defaults, 20 attempts with 500 ms pauses; changing either means
// changing this text.
std::string not_ready_line(int port) {
  return "[remote-debug] 10 秒内端口 " + std::to_string(port) + " 未就绪（可能被其他进程占用）";
}

bool watch_port(const PortWatch& watch, const std::function<bool()>& ready, std::ostream& out) {
  for (int attempt = 0; attempt < watch.attempts; ++attempt) {
    if (ready()) {
      out << listening_line(watch.port) << std::endl;
      return true;
    }
    std::this_thread::sleep_for(watch.pause);
  }
  out << not_ready_line(watch.port) << std::endl;
  return false;
}

}  // namespace zemko::cdp
