#include "gateway/process_launcher.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

extern char** environ;

namespace zemko::gateway {
namespace {

// A thread that runs queued tasks one at a time and never ends. It and its queue are never
// destroyed, so they stay valid while static destructors run at process exit.
class LauncherThread {
 public:
  static LauncherThread& instance() {
    static LauncherThread* thread = new LauncherThread();
    return *thread;
  }

  void run(std::function<void()> task) {
    // The packaged task stores an exception thrown by the job, and done.get() rethrows it in the
    // caller's thread, so the launcher thread goes on serving.
    std::packaged_task<void()> packaged(std::move(task));
    auto done = packaged.get_future();
    {
      std::lock_guard guard(lock_);
      queue_.push_back(std::move(packaged));
    }
    wake_.notify_one();
    done.get();
  }

 private:
  LauncherThread() {
    std::thread([this] { serve(); }).detach();
  }

  [[noreturn]] void serve() {
    while (true) {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [this] { return !queue_.empty(); });
      auto task = std::move(queue_.front());
      queue_.pop_front();
      // Unlocked before the task runs, so other callers can queue work during a launch.
      guard.unlock();
      task();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> queue_;
};

std::vector<std::string> child_environment(const LaunchRequest& request) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    bool replaced = false;
    for (const auto& [name, value] : request.extra_environment) {
      // The "=" makes the whole name match: an extra A drops A=1 but keeps AB=1.
      replaced = replaced || text.starts_with(name + "=");
    }
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : request.extra_environment) entries.push_back(name + "=" + value);
  return entries;
}

// The pointers reach into `texts`, which must stay alive and unchanged while they are in use. The
// closing null is what execve requires.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(pid_t parent, int null_device, int standard_error, int error_pipe,
                             char* const* argv, char* const* envp) {
  sigset_t all_signals;
  sigemptyset(&all_signals);
  sigprocmask(SIG_SETMASK, &all_signals, nullptr);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) _exit(127);
  // Everything above standard error closes at the exec, whoever opened it: the gateway must not
  // hold the host's sockets, profile files or shared memory. The error pipe stays open until then.
  if (::dup2(null_device, STDOUT_FILENO) >= 0 && ::dup2(standard_error, STDERR_FILENO) >= 0 &&
      ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
    ::execve(argv[0], argv, envp);
  }
  int error = errno;
  (void)!::write(error_pipe, &error, sizeof error);
  _exit(127);
}

std::string error_text(int error) { return std::system_category().message(error); }

// The exec's errno sent back through the close-on-exec pipe; 0 when the exec succeeded.
int read_exec_error(int error_pipe) {
  int error = 0;
  ssize_t got;
  do {
    got = ::read(error_pipe, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

// Both ends of a new pipe, closed on exec.
std::optional<std::pair<Descriptor, Descriptor>> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  return std::pair{Descriptor(ends[0]), Descriptor(ends[1])};
}

std::variant<LaunchedProcess, std::string> fork_and_exec(const LaunchRequest& request) {
  std::vector<std::string> argv_texts = {request.executable.string()};
  argv_texts.insert(argv_texts.end(), request.arguments.begin(), request.arguments.end());
  auto env_texts = child_environment(request);
  auto argv = pointers_to(argv_texts);
  auto envp = pointers_to(env_texts);

  Descriptor null_device(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (null_device.fd() < 0) return error_text(errno);
  auto standard_error = make_pipe();
  if (!standard_error) return error_text(errno);
  auto exec_result = make_pipe();
  if (!exec_result) return error_text(errno);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    exec_child(parent, null_device.fd(), standard_error->second.fd(), exec_result->second.fd(),
               argv.data(), envp.data());
  }
  int fork_error = errno;
  // The child holds the writing ends now; the reads below end when it execs or exits.
  standard_error->second = Descriptor();
  exec_result->second = Descriptor();
  if (pid < 0) return error_text(fork_error);
  int exec_error = read_exec_error(exec_result->first.fd());
  ChildProcess child(pid, request.termination_grace);
  if (exec_error != 0) {
    child.terminate_and_wait();
    return error_text(exec_error);
  }
  return LaunchedProcess{std::move(child), std::move(standard_error->first)};
}

}  // namespace

std::variant<LaunchedProcess, std::string> launch_process(const LaunchRequest& request) {
  std::variant<LaunchedProcess, std::string> outcome = std::string();
  try {
    LauncherThread::instance().run([&] { outcome = fork_and_exec(request); });
  } catch (const std::system_error& error) {
    return std::string(error.what());
  }
  return outcome;
}

}  // namespace zemko::gateway
