#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>

#include "gateway/process_launcher.h"
#include "gateway_test_support.h"

namespace zemko::gateway {
namespace {

namespace fs = std::filesystem;
using test_support::eventually;
using test_support::HostFolder;
using test_support::is_running;
using test_support::read_text;

LaunchedProcess launch_process_of(const std::string& script) {
  auto launched = launch_process({"/bin/sh", {"-c", script}, {}, std::chrono::milliseconds(300)});
  return std::move(std::get<LaunchedProcess>(launched));
}

ChildProcess launch_shell(const std::string& script) {
  return std::move(launch_process_of(script).child);
}

bool ignores_sigterm(int pid) {
  auto status = read_text("/proc/" + std::to_string(pid) + "/status");
  auto field = status.find("SigIgn:");
  if (field == std::string::npos) return false;
  // SigIgn is a hexadecimal mask in which signal n has bit n - 1, so SIGTERM (15) is 0x4000.
  auto mask = std::stoull(status.substr(field + 7), nullptr, 16);
  return (mask & (1ull << (SIGTERM - 1))) != 0;
}

TEST(LaunchProcess, AFailedExecIsTheLaunchError) {
  HostFolder folder;
  auto garbage = folder.path() / "garbage";
  std::ofstream(garbage) << "not a program";
  // The file must be executable, or exec would fail for lack of permission and never reach
  // ENOEXEC.
  fs::permissions(garbage, fs::perms::owner_all);
  struct Case {
    fs::path executable;
    std::string error;
  };
  const Case cases[] = {
      {folder.path() / "missing", std::system_category().message(ENOENT)},
      {garbage, std::system_category().message(ENOEXEC)},
  };
  for (const auto& c : cases) {
    auto launched = launch_process({c.executable, {}, {}, std::chrono::milliseconds(300)});
    ASSERT_TRUE(std::holds_alternative<std::string>(launched)) << c.executable;
    EXPECT_EQ(std::get<std::string>(launched), c.error);
  }
}

TEST(LaunchProcess, StandardErrorArrivesThroughThePipeUntilTheChildEnds) {
  auto launched = launch_process_of("echo to-output; echo to-error >&2; echo more >&2");
  std::string received;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(launched.standard_error.fd(), buffer, sizeof buffer)) > 0)
    received.append(buffer, static_cast<std::size_t>(got));
  EXPECT_EQ(received, "to-error\nmore\n");
  EXPECT_TRUE(eventually([&] { return launched.child.exit_status().has_value(); }));
}

TEST(ChildProcess, EndsOnSigtermOrIsKilledAfterTheGrace) {
  auto polite = launch_shell("exec sleep 100");
  auto status = polite.terminate_and_wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);

  auto stubborn = launch_shell("trap '' TERM; exec sleep 100");
  // Waits until the shell has set its trap; a SIGTERM sent earlier would simply end it. An ignored
  // signal stays ignored across exec.
  ASSERT_TRUE(eventually([&] { return ignores_sigterm(stubborn.pid()); }));
  status = stubborn.terminate_and_wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
  EXPECT_EQ(stubborn.terminate_and_wait(), std::nullopt);
}

TEST(ChildProcess, DroppingTheHandleTerminatesAndReapsTheProcess) {
  int pid;
  {
    auto child = launch_shell("exec sleep 100");
    pid = child.pid();
    ASSERT_TRUE(is_running(pid));
  }
  EXPECT_FALSE(is_running(pid));
  // A process that has ended but was not reaped still has its /proc entry.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

}  // namespace
}  // namespace zemko::gateway
