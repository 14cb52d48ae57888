/*
 * Lets one host per profile own a Unix socket and turns later starts into a request to show its
 * window. claim_profile first connects to the socket; if a host of the same user accepts, this
 * process is done, otherwise it binds the address itself. The resulting SingleInstance watches the
 * listener through the Qt event loop and removes the socket file when destroyed.
 */
#include "shell/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <optional>

namespace zemko::shell {
namespace {

std::optional<sockaddr_un> address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that fills sun_path completely is refused too, because the copy below includes the
  // terminating zero.
  if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// The kernel supplies these credentials, so the other side does not have to send anything.
bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

// Stale means a socket file that nobody listens on and that may be removed. Nobody covers the
// remaining cases, in which the file is left alone.
enum class Running { Shown, Stale, Nobody };

// A host listening at the address has been told by this connection to show its window.
Running show_running_host(const sockaddr_un& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Running::Nobody;
  const int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Saved at once, since the calls that follow may overwrite errno.
  const int error = errno;
  const bool ours = connected == 0 && peer_is_this_user(fd);
  ::close(fd);
  if (ours) return Running::Shown;
  // A refused connection means the file exists without a listener, as after a host that ended
  // without its destructor; a missing file gives another error.
  return connected != 0 && error == ECONNREFUSED ? Running::Stale : Running::Nobody;
}

}  // namespace

SingleInstance::SingleInstance(std::string socket_path, int listener, std::function<void()> show)
    : socket_path_(std::move(socket_path)),
      listener_(listener),
      show_(std::move(show)),
      notifier_(std::make_unique<QSocketNotifier>(listener, QSocketNotifier::Read)) {
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { answer_later_starts(); });
}

SingleInstance::~SingleInstance() {
  // The notifier must go before its descriptor is closed, or it would watch a closed or reused
  // number.
  notifier_.reset();
  ::unlink(socket_path_.c_str());
  ::close(listener_);
}

// One activation may stand for several waiting connections, so it accepts until the non-blocking
// listener has none left.
void SingleInstance::answer_later_starts() {
  while (true) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    const bool ours = peer_is_this_user(fd);
    ::close(fd);
    if (ours) show_();
  }
}

std::string instance_socket_path(const QString& runtime_dir, const QString& profile_path) {
  if (runtime_dir.isEmpty()) return {};
  const std::string folder = QDir(runtime_dir).filePath("zemko-client").toStdString();
  // A folder left by an earlier start is fine; its owner and mode are checked next.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat status {};
  // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
  // test. Mode 0700 passes, while 0750 leaves 050 after the mask and is refused.
  if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
    return {};
  }
  // The path is cleaned first, so a trailing slash does not change the name. Sixteen hex digits
  // keep the socket path short however long the profile path is: under /run/user/1000 it has 49
  // characters.
  const QByteArray profile_hash =
      QCryptographicHash::hash(QDir::cleanPath(profile_path).toUtf8(), QCryptographicHash::Sha256)
          .toHex()
          .left(16);
  return folder + "/" + profile_hash.toStdString() + ".sock";
}

ProfileClaim claim_profile(const std::string& socket_path, std::function<void()> show) {
  const auto address = address_of(socket_path);
  if (!address) return {};
  // Two tries: a host that started at the same moment may bind between the look and the bind.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Running running = show_running_host(*address);
    if (running == Running::Shown) return {nullptr, true};
    if (running == Running::Stale) ::unlink(socket_path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return {};
    // Bind fails while a file exists at the address, so of two hosts starting together only one
    // gets it; the other looks again and can then find the winner.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
        ::listen(fd, 8) == 0) {
      return {std::make_unique<SingleInstance>(socket_path, fd, std::move(show)), false};
    }
    ::close(fd);
  }
  // Both tries failed: the caller gets neither a guard nor shown_elsewhere.
  return {};
}

}  // namespace zemko::shell
