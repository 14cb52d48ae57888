#include "gateway/child_process.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <thread>
#include <utility>

namespace zemko::gateway {
namespace {

constexpr auto kExitCheckInterval = std::chrono::milliseconds(10);

// Reaps `pid` if it has ended (or, with `block`, once it ends). Nothing while it still runs or
// when it cannot be waited for.
std::optional<int> reap(pid_t pid, bool block, bool& gone) {
  int status = 0;
  while (true) {
    pid_t result = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (result == pid) {
      gone = true;
      return status;
    }
    if (result < 0 && errno == EINTR) continue;
    gone = result < 0;
    return std::nullopt;
  }
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), grace_(other.grace_), ended_(other.ended_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    terminate_and_wait();
    pid_ = std::exchange(other.pid_, -1);
    grace_ = other.grace_;
    ended_ = other.ended_;
  }
  return *this;
}

ChildProcess::~ChildProcess() { terminate_and_wait(); }

std::optional<int> ChildProcess::exit_status() {
  if (pid_ > 0) {
    bool gone = false;
    ended_ = reap(pid_, false, gone);
    // Reaped: the number may soon name another process, which must never be signalled.
    if (ended_ || gone) pid_ = -1;
  }
  return ended_;
}

std::optional<int> ChildProcess::terminate_and_wait() {
  if (pid_ <= 0) return std::nullopt;
  pid_t pid = std::exchange(pid_, -1);
  bool gone = false;
  ::kill(pid, SIGTERM);
  auto until = std::chrono::steady_clock::now() + grace_;
  while (std::chrono::steady_clock::now() < until) {
    if (auto status = reap(pid, false, gone); status || gone) return status;
    std::this_thread::sleep_for(kExitCheckInterval);
  }
  ::kill(pid, SIGKILL);
  return reap(pid, true, gone);
}

}  // namespace zemko::gateway
