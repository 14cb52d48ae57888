/*
 * Sends one datagram and keeps no connection: notify_ready checks the name, builds the address
 * from it, sends and closes the descriptor. A bad name, a failed socket call and a failed send all
 * end in report, and none of them throws.
 */
#include "service_manager.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace zemko {
namespace {

void report(const char* socket_name, const char* problem) {
  std::fprintf(stderr,
               "zemko-service: cannot tell the service manager at %s that it is ready: %s\n",
               socket_name, problem);
}

}  // namespace

void notify_ready() {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (!name || !*name) return;
  const std::string_view path = name;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that fills sun_path completely is refused too, so a zero byte always follows the copied
  // characters.
  if ((path.front() != '/' && path.front() != '@') || path.size() >= sizeof address.sun_path) {
    return report(name, "not a socket address");
  }
  path.copy(address.sun_path, path.size());
  // An abstract address starts with a zero byte and takes exactly its length.
  if (path.front() == '@') address.sun_path[0] = '\0';
  // "/run/x" counts its 6 characters and the closing zero, "@x" just its 2: one more zero would
  // become part of an abstract name.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() +
                                             (path.front() == '/' ? 1 : 0));
  const int descriptor = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return report(name, std::strerror(errno));
  constexpr std::string_view message = "READY=1";
  if (::sendto(descriptor, message.data(), message.size(), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&address), length) < 0) {
    report(name, std::strerror(errno));
  }
  ::close(descriptor);
}

}  // namespace zemko
