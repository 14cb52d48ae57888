// No gateway outlives its host: not the thread that started it, not a normal exit, not a SIGKILL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <csignal>

#include "gateway/launch_gateway.h"
#include "gateway_test_support.h"

namespace zemko::gateway {
namespace {

namespace fs = std::filesystem;
using test_support::eventually;
using test_support::HostFolder;
using test_support::is_running;

TEST(GatewayLifetime, SurvivesTheEndOfTheThreadThatStartedIt) {
  HostFolder folder;
  folder.install_fake("zemko-gateway", "ready");
  std::optional<std::variant<LaunchedGateway, GatewayFailure>> outcome;
  const GatewayOutput output{std::make_shared<OutputTail>(kKeptOutputLines), {}};

  std::thread([&] { outcome = launch_gateway(folder.options(), output); }).join();

  auto* launched = std::get_if<LaunchedGateway>(&*outcome);
  ASSERT_NE(launched, nullptr);
  // Had the end of the starting thread killed it, it would have died of SIGKILL before our SIGTERM.
  auto status = launched->child.terminate_and_wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
}

// Runs the test host on `folder` with a pipe on its standard input and one on its standard output.
class TestHost {
 public:
  explicit TestHost(const fs::path& folder) {
    int input[2];
    int output[2];
    ::pipe2(input, O_CLOEXEC);
    ::pipe2(output, O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    std::string program = ZEMKO_TEST_HOST;
    std::string argument = folder.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    spawned_ = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    stdin_ = input[1];
    stdout_ = output[0];
  }
  ~TestHost() {
    close_stdin();
    ::close(stdout_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool spawned() const { return spawned_; }
  pid_t pid() const { return pid_; }

  // The host's report once its gateway start has finished.
  std::string read_line() {
    std::string line;
    char c;
    while (::read(stdout_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  bool spawned_ = false;
  int stdin_ = -1;
  int stdout_ = -1;
};

TEST(GatewayLifetime, NoGatewayIsLeftRunningAfterTheHostExitsOrIsKilled) {
  // Orphans are handed to this process, so a gateway that outlives its host can be seen and reaped.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Case {
    const char* name;
    bool kill_host;
  };
  for (const Case& c : {Case{"normal exit", false}, Case{"SIGKILL", true}}) {
    HostFolder folder;
    folder.install_fake("zemko-gateway", "ready");
    TestHost host(folder.path());
    ASSERT_TRUE(host.spawned());

    auto report = host.read_line();
    ASSERT_TRUE(report.starts_with("running ")) << c.name << ": " << report;
    int gateway = std::stoi(report.substr(8));
    ASSERT_TRUE(is_running(gateway)) << c.name;

    if (c.kill_host) {
      ::kill(host.pid(), SIGKILL);
    } else {
      host.close_stdin();
    }
    int host_status = host.wait();
    EXPECT_EQ(WIFSIGNALED(host_status), c.kill_host) << c.name;

    EXPECT_TRUE(eventually([&] {
      ::waitpid(gateway, nullptr, WNOHANG);
      return !is_running(gateway);
    })) << c.name;
    if (is_running(gateway)) ::kill(gateway, SIGKILL);
  }
}

}  // namespace
}  // namespace zemko::gateway
