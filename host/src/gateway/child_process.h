#pragma once

#include <chrono>
#include <optional>

namespace zemko::gateway {

// A launched gateway process, owned by exactly one holder. Dropping one that has not been waited
// for terminates it and waits, so no gateway outlives the handle that launched it.
class ChildProcess {
 public:
  ChildProcess(int pid, std::chrono::milliseconds termination_grace)
      : pid_(pid), grace_(termination_grace) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  int pid() const { return pid_; }

  // The wait status once the process has ended on its own (it is reaped then); nothing while it
  // runs.
  std::optional<int> exit_status();

  // SIGTERM, then SIGKILL if the process has not ended within the grace, and always wait for it.
  // Returns its wait status; nothing when it was already waited for or cannot be waited for.
  std::optional<int> terminate_and_wait();

 private:
  int pid_;
  std::chrono::milliseconds grace_;
  std::optional<int> ended_;
};

}  // namespace zemko::gateway
