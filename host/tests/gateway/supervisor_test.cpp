// The supervisor against the fake gateway and the real zemko-gateway, on the fixed ports 5317-5319.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>

#include "gateway/launch_gateway.h"
#include "gateway/readiness_wait.h"
#include "gateway_test_support.h"

namespace zemko::gateway {
namespace {

namespace fs = std::filesystem;
using test_support::eventually;
using test_support::HostFolder;
using test_support::is_running;
using test_support::make_state;
using test_support::read_text;
using test_support::recorded_pid;
using test_support::wait_for_outcome;

constexpr const char* kFirst = "zemko-gateway";
constexpr const char* kSecond = "zemko-gateway-x86_64-unknown-linux-gnu";
const GatewayFailure kTimeoutOn5319 = GatewayFailure::not_ready("127.0.0.1:5319");

// The wait status of a process that exited with `code` / was ended by `signal`.
constexpr int exited_with(int code) { return code << 8; }
constexpr int ended_by(int signal) { return signal; }

GatewayInfo running_on(const std::string& web_addr, const std::string& addr) {
  return {"running", web_addr, addr, std::nullopt};
}

GatewayInfo failed_with(const GatewayFailure& error) {
  return {"failed", std::nullopt, std::nullopt, error};
}

// The supervisor's log lines. The threads that read a gateway's standard error may still log
// after a test has ended, so they share this record rather than point into the test.
struct LogRecord {
  std::mutex lock;
  std::vector<std::string> lines;
};

class Supervisor : public ::testing::Test {
 protected:
  void SetUp() override {
    state_->options.log = [log = log_](const std::string& line) {
      std::lock_guard guard(log->lock);
      log->lines.push_back(line);
    };
  }

  // Runs after a failed ASSERT too, and before the members are destroyed, so the gateway has ended
  // by the time its folder is removed.
  void TearDown() override { stop_gateway(*state_); }

  std::vector<std::string> logged() {
    std::lock_guard guard(log_->lock);
    return log_->lines;
  }

  GatewayInfo start_and_wait() {
    start_gateway_in_background(state_);
    return wait_for_outcome(*state_);
  }

  // Also serves as a first start, and ends a gateway left from the previous round, which lets
  // tests call it in a loop.
  GatewayInfo restart_and_wait() {
    restart_gateway(state_);
    return wait_for_outcome(*state_);
  }

  HostFolder folder_;
  std::shared_ptr<GatewayState> state_ = make_state(folder_.options());
  std::shared_ptr<LogRecord> log_ = std::make_shared<LogRecord>();
};

TEST_F(Supervisor, LaunchesTheFirstCandidateThatIsARegularFile) {
  struct Case {
    bool first_is_directory;
    const char* launched;
  };
  for (const Case& c : {Case{false, kFirst}, Case{true, kSecond}}) {
    // The launch records pile up in this folder; without the removal the second round would count
    // two launches instead of one.
    fs::remove_all(folder_.path() / "data");
    if (c.first_is_directory) {
      // A directory of the same name exists but is not a regular file, so the search has to pass
      // over it and take the second name.
      fs::remove(folder_.path() / kFirst);
      fs::create_directory(folder_.path() / kFirst);
    } else {
      folder_.install_fake(kFirst, "ready");
    }
    folder_.install_fake(kSecond, "ready");

    EXPECT_EQ(restart_and_wait(), running_on("127.0.0.1:5317", "127.0.0.1:5317"));
    auto launches = folder_.launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(fs::path(launches[0]["exe"].get<std::string>()).filename(), c.launched);
  }
}

TEST_F(Supervisor, FailsWhenNoCandidateIsInPlaceNamingTheFolderItBelongsIn) {
  fs::create_directory(folder_.path() / kFirst);

  auto info = start_and_wait();

  EXPECT_EQ(info, failed_with(GatewayFailure::not_in_place(folder_.path().string())));
  ASSERT_TRUE(info.error.has_value());
  const std::string message = info.error->message();
  EXPECT_TRUE(
      message.starts_with("zemko-gateway 二进制未就位（找过 zemko-gateway / "
                          "zemko-gateway-x86_64-unknown-linux-gnu）——"))
      << message;
  // The hint sends the user to the folder of zemko-client, where this platform looks.
  EXPECT_NE(message.find("zemko-client 所在的目录"), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with(folder_.path().string())) << message;
}

TEST_F(Supervisor, CreatesAMissingPortableMarkerEmptyAndLeavesAnExistingOneAlone) {
  folder_.install_fake(kFirst, "ready");
  auto marker = folder_.path() / ".portable";

  EXPECT_EQ(start_and_wait().status, "running");
  ASSERT_TRUE(fs::is_regular_file(marker));
  EXPECT_EQ(fs::file_size(marker), 0u);
  stop_gateway(*state_);

  std::ofstream(marker, std::ios::trunc) << "kept as written";
  // Rewriting the same text would pass the content check, so the modification time is compared as
  // well.
  auto written = fs::last_write_time(marker);
  EXPECT_EQ(restart_and_wait().status, "running");
  EXPECT_EQ(read_text(marker), "kept as written");
  EXPECT_EQ(fs::last_write_time(marker), written);
}

TEST_F(Supervisor, LaunchesWithTheFiveArgumentsAFreshKeyAndThePortableEnvironment) {
  folder_.install_fake(kFirst, "never-ready");
  state_->options.readiness_limit = test_support::never_ready_limit;
  // Only an installed location moves the portable root; a writable folder keeps it beside.
  state_->options.installed_portable_root = folder_.path() / "app-data" / "gateway";
  ::setenv("ZEMKO_TEST_MARKER", "inherited", 1);
  ::setenv("VOSTEK_API_KEY", "host-value-that-must-not-reach-the-gateway", 1);
  std::error_code ignored;
  auto own_stdin = fs::read_symlink("/proc/self/fd/0", ignored).string();

  EXPECT_EQ(start_and_wait(), failed_with(kTimeoutOn5319));

  auto launches = folder_.launches();
  ASSERT_EQ(launches.size(), 3u);
  const std::regex key_shape("[0-9a-f]{32}");
  std::set<std::string> keys;
  for (std::size_t i = 0; i < launches.size(); ++i) {
    const auto& launch = launches[i];
    auto address = "127.0.0.1:" + std::to_string(5317 + i);
    EXPECT_EQ(launch["argv"], (nlohmann::json{(folder_.path() / kFirst).string(), "web",
                                              "--gateway", "--no-open", "--addr", address}));
    EXPECT_TRUE(std::regex_match(launch["key"].get<std::string>(), key_shape)) << launch["key"];
    keys.insert(launch["key"].get<std::string>());
    EXPECT_EQ(launch["portable"], "1");
    EXPECT_EQ(launch["root"], folder_.path().string());
    EXPECT_EQ(launch["marker"], "inherited");
    EXPECT_EQ(launch["stdin"], own_stdin);
    EXPECT_EQ(launch["stdout"], "/dev/null");
    EXPECT_TRUE(launch["stderr"].get<std::string>().starts_with("pipe:")) << launch["stderr"];
    EXPECT_EQ(launch["cwd"], fs::current_path().string());
    EXPECT_FALSE(is_running(launch["pid"].get<int>()));
  }
  EXPECT_EQ(keys.size(), 3u);
  EXPECT_FALSE(fs::exists(folder_.path() / "app-data"));
  ::unsetenv("VOSTEK_API_KEY");
}

TEST_F(Supervisor, TheGatewayGetsNoDescriptorOfTheHostButTheStandardOnes) {
  folder_.install_fake(kFirst, "ready");
  // Descriptors of the kinds the host holds, opened without close-on-exec as a library might.
  int file = ::open("/dev/zero", O_RDONLY);
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(file, 0);
  ASSERT_GE(listener, 0);

  // Both descriptors stay open until the start has finished, so an empty list below means they
  // were kept from the gateway and not closed by the test beforehand.
  EXPECT_EQ(start_and_wait().status, "running");
  ::close(file);
  ::close(listener);

  auto launches = folder_.launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["descriptors"], nlohmann::json::array());
}

TEST_F(Supervisor, AReadinessFileThatDoesNotNameTheGatewayOrAnAddrWithoutPortNeverGetsReady) {
  state_->options.readiness_limit = test_support::never_ready_limit;
  // Each mode uses up the limit of one second on all three ports, so the loop takes about twelve
  // seconds.
  for (const char* mode : {"other-pid", "string-pid", "fraction-pid", "no-port-addr"}) {
    // Drops the previous mode's launch records, so that the count below covers this mode alone.
    fs::remove_all(folder_.path() / "data");
    folder_.install_fake(kFirst, mode);
    EXPECT_EQ(restart_and_wait(), failed_with(kTimeoutOn5319)) << mode;
    auto launches = folder_.launches();
    ASSERT_EQ(launches.size(), 3u) << mode;
    for (const auto& launch : launches) EXPECT_FALSE(is_running(launch["pid"].get<int>())) << mode;
  }
}

TEST_F(Supervisor, AGatewayThatEndsIsNotWaitedForAndHowItEndedIsTheReason) {
  folder_.install_fake(kFirst, "exits");
  // Beyond the tests' patience: only noticing that each gateway ended finishes the start.
  state_->options.readiness_limit = std::chrono::minutes(10);

  EXPECT_EQ(start_and_wait(),
            failed_with(GatewayFailure::exited("127.0.0.1:5319", exited_with(1))));
  EXPECT_EQ(folder_.launches().size(), 3u);
}

TEST_F(Supervisor, WhatAGatewayWritesOnStandardErrorIsKeptMaskedAndLogged) {
  folder_.install_fake(kFirst, "says-secrets-and-exits");
  std::ofstream(folder_.path() / "fake-says")
      << "zemko-gateway: upstream said 401 for Authorization: Bearer sk-live-0123456789abcdef\n"
      << "zemko-gateway: \x1b[31mred\x1b[0m and a broken \xff byte\n"
      << std::string(600, 'y') << "\n"
      << "last words without a line break";

  EXPECT_EQ(start_and_wait(),
            failed_with(GatewayFailure::exited("127.0.0.1:5319", exited_with(1))));

  const std::vector<std::string> said = {
      "zemko-gateway: upstream said 401 for Authorization: ***",
      "zemko-gateway: ?[31mred?[0m and a broken \uFFFD byte",
      std::string(kOutputLineLimit, 'y') + "…",
      "last words without a line break",
  };
  std::vector<std::string> expected;
  for (int port : kGatewayPorts)
    for (const auto& line : said)
      expected.push_back("127.0.0.1:" + std::to_string(port) + ": " + line);
  ASSERT_TRUE(eventually([&] { return diagnose_gateway(*state_).standard_error.size() == 12; }));
  EXPECT_EQ(diagnose_gateway(*state_).standard_error, expected);
  EXPECT_EQ(diagnose_gateway(*state_).error,
            GatewayFailure::exited("127.0.0.1:5319", exited_with(1)));

  const auto log = logged();
  for (const auto& line : expected)
    EXPECT_NE(std::find(log.begin(), log.end(), "[gateway] " + line), log.end()) << line;
  EXPECT_NE(
      std::find(log.begin(), log.end(), "[gateway] gateway 在 127.0.0.1:5319 上退出（退出码 1）"),
      log.end());
  for (const auto& line : log) EXPECT_EQ(line.find("0123456789abcdef"), std::string::npos) << line;
}

TEST_F(Supervisor, KeepsOnlyTheLastLinesOfAGatewayThatWritesALot) {
  folder_.install_fake(kFirst, "floods-then-ready");

  // More than a pipe holds: a gateway whose standard error nobody read would never get ready.
  EXPECT_EQ(start_and_wait(), running_on("127.0.0.1:5317", "127.0.0.1:5317"));
  ASSERT_TRUE(eventually([&] { return logged().size() == 1024; }));
  const auto lines = diagnose_gateway(*state_).standard_error;
  EXPECT_EQ(lines.size(), kKeptOutputLines);
  for (const auto& line : lines)
    EXPECT_EQ(line, "127.0.0.1:5317: " + std::string(kOutputLineLimit, 'x') + "…");
}

// The record once `done` holds (or the tests' patience ran out).
GatewayInfo record_once(GatewayState& state, const std::function<bool(const GatewayInfo&)>& done) {
  GatewayInfo info;
  // The record is stored while it is being tested, so the caller gets the very one that satisfied
  // `done`. Another snapshot could already show the next state.
  eventually([&] { return done(info = snapshot_gateway(state)); });
  return info;
}

TEST_F(Supervisor, AGatewayThatDiesIsReapedReportedAndStartedAgainOnItsPort) {
  folder_.install_fake(kFirst, "ready-on-5318");
  state_->options.readiness_limit = std::chrono::seconds(4);
  ASSERT_EQ(start_and_wait(), running_on("127.0.0.1:5318", "127.0.0.1:5318"));
  const int first = recorded_pid(*state_);

  ::kill(first, SIGKILL);
  EXPECT_EQ(record_once(*state_, [](const GatewayInfo& info) { return info.status != "running"; }),
            failed_with(GatewayFailure::exited("127.0.0.1:5318", ended_by(SIGKILL))));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(first))) << "reaped, no zombie";

  EXPECT_EQ(record_once(*state_, [](const GatewayInfo& info) { return info.status == "running"; }),
            running_on("127.0.0.1:5318", "127.0.0.1:5318"));
  const auto launches = folder_.launches();
  ASSERT_EQ(launches.size(), 3u);
  EXPECT_EQ(launches[2]["argv"][5], "127.0.0.1:5318") << "the restart tries the port it had first";
  EXPECT_EQ(recorded_pid(*state_), launches[2]["pid"].get<int>());
}

TEST_F(Supervisor, AStopDuringTheBackOffMeansNoRestart) {
  folder_.install_fake(kFirst, "ready");
  // Long enough for the stop to arrive while the restart is still pending.
  state_->options.first_restart_delay = std::chrono::seconds(2);
  ASSERT_EQ(start_and_wait().status, "running");

  ::kill(recorded_pid(*state_), SIGKILL);
  ASSERT_TRUE(eventually([&] { return snapshot_gateway(*state_).status == "failed"; }));
  stop_gateway(*state_);  // as the host's exit does
  // Past the back-off, nothing was started again.
  std::this_thread::sleep_for(state_->options.first_restart_delay * 2);
  // The stop replaces the failed status, and one recorded launch shows that the pending restart
  // was dropped.
  EXPECT_EQ(snapshot_gateway(*state_).status, "stopped");
  EXPECT_EQ(folder_.launches().size(), 1u);
}

TEST_F(Supervisor, AHostNameAddrIsResolvedAndConnected) {
  folder_.install_fake(kFirst, "localhost-addr");

  // The host name is kept as the gateway wrote it, while the web address remains the literal one
  // it was launched with.
  EXPECT_EQ(start_and_wait(), running_on("127.0.0.1:5317", "localhost:5317"));
}

TEST_F(Supervisor, MovesOnToTheNextPortAndTerminatesTheGatewayThatNeverGotReady) {
  folder_.install_fake(kFirst, "ready-on-5318");
  state_->options.readiness_limit = std::chrono::seconds(4);

  EXPECT_EQ(start_and_wait(), running_on("127.0.0.1:5318", "127.0.0.1:5318"));
  auto launches = folder_.launches();
  ASSERT_EQ(launches.size(), 2u);
  // The launch that gave way to the next port must have ended; the child held in the state is the
  // second one.
  EXPECT_FALSE(is_running(launches[0]["pid"].get<int>()));
  EXPECT_EQ(recorded_pid(*state_), launches[1]["pid"].get<int>());
  EXPECT_TRUE(is_running(launches[1]["pid"].get<int>()));
}

TEST_F(Supervisor, ALaunchErrorFailsTheStartAtOnce) {
  std::ofstream(folder_.path() / kFirst) << "not a program";
  fs::permissions(folder_.path() / kFirst, fs::perms::owner_all);

  EXPECT_EQ(start_and_wait(),
            failed_with(GatewayFailure::launch_failed(std::system_category().message(ENOEXEC))));
  EXPECT_FALSE(fs::exists(folder_.path() / "data"));
}

TEST_F(Supervisor, ARestartAfterAFailedStartStopsKeepingTheErrorThenStartsAfresh) {
  // Nothing has been installed in the folder yet, so the start fails for want of a candidate.
  auto failed = start_and_wait();
  ASSERT_EQ(failed.status, "failed");

  stop_gateway(*state_);
  // Stopping changes only the status, so the reason for the failure can still be read afterwards.
  EXPECT_EQ(snapshot_gateway(*state_),
            (GatewayInfo{"stopped", std::nullopt, std::nullopt, failed.error}));

  folder_.install_fake(kFirst, "ready");
  // The restart hands back a fresh record without the old error, before the new launch has an
  // outcome.
  EXPECT_EQ(restart_gateway(state_), GatewayInfo{});
  EXPECT_EQ(wait_for_outcome(*state_), running_on("127.0.0.1:5317", "127.0.0.1:5317"));
}

TEST_F(Supervisor, StopAndRestartEndTheRunningGatewayBeforeTheyReturn) {
  folder_.install_fake(kFirst, "ready");
  auto running = start_and_wait();
  int first = recorded_pid(*state_);
  ASSERT_TRUE(is_running(first));

  EXPECT_EQ(restart_gateway(state_), GatewayInfo{});
  // Checked without waiting: by the time restart_gateway returns, the old process must be gone, or
  // it could still hold the port the new one needs.
  EXPECT_FALSE(is_running(first));
  EXPECT_EQ(wait_for_outcome(*state_), running);
  int second = recorded_pid(*state_);
  EXPECT_NE(second, first);

  stop_gateway(*state_);
  EXPECT_FALSE(is_running(second));
  // The addresses of the last run stay in the record after a stop, but the child is given up,
  // which is why recorded_pid yields -1.
  EXPECT_EQ(snapshot_gateway(*state_),
            (GatewayInfo{"stopped", running.web_addr, running.addr, std::nullopt}));
  EXPECT_EQ(recorded_pid(*state_), -1);
}

TEST_F(Supervisor, EveryStartIsAnnouncedWithItsKeyAndARestartKeepsThePortItHad) {
  folder_.install_fake(kFirst, "ready-on-5318");
  state_->options.readiness_limit = std::chrono::seconds(4);
  struct Announced {
    std::mutex lock;
    std::vector<GatewayEndpoint> endpoints;
  };
  auto announced = std::make_shared<Announced>();
  state_->on_started = [announced](const GatewayEndpoint& endpoint) {
    std::lock_guard guard(announced->lock);
    announced->endpoints.push_back(endpoint);
  };
  const auto endpoints = [&] {
    std::lock_guard guard(announced->lock);
    return announced->endpoints;
  };
  ASSERT_EQ(start_and_wait().status, "running");
  ASSERT_TRUE(eventually([&] { return endpoints().size() == 1; }));

  ASSERT_EQ(restart_and_wait(), running_on("127.0.0.1:5318", "127.0.0.1:5318"));
  ASSERT_TRUE(eventually([&] { return endpoints().size() == 2; }));
  const auto launches = folder_.launches();
  ASSERT_EQ(launches.size(), 3u);
  EXPECT_EQ(launches[2]["argv"][5], "127.0.0.1:5318") << "the restart tries the port it had first";
  // The first start found 5317 not ready and ran on 5318; the restart went there at once.
  const auto seen = endpoints();
  EXPECT_EQ(seen[0], (GatewayEndpoint{"127.0.0.1:5318", launches[1]["key"].get<std::string>()}));
  EXPECT_EQ(seen[1], (GatewayEndpoint{"127.0.0.1:5318", launches[2]["key"].get<std::string>()}));
  EXPECT_NE(seen[0].api_key, seen[1].api_key);
  ASSERT_TRUE(running_endpoint(*state_));
  EXPECT_EQ(running_endpoint(*state_)->api_key, seen[1].api_key);

  stop_gateway(*state_);
  EXPECT_EQ(running_endpoint(*state_), std::nullopt);
}

TEST_F(Supervisor, AStopThatOvertakesAStartReturnsOnceNoGatewayIsLeft) {
  folder_.install_fake(kFirst, "slow-ready");
  struct Case {
    const char* name;
    bool after_the_launch;
  };
  // In the first case the stop follows the start directly, so there may be no launch at all and
  // the loop below may have nothing to check. In the second the stop waits until the fake has
  // recorded its launch.
  for (const Case& c : {Case{"before the launch", false}, Case{"during the launch", true}}) {
    fs::remove_all(folder_.path() / "data");
    start_gateway_in_background(state_);
    if (c.after_the_launch) {
      ASSERT_TRUE(eventually([&] { return folder_.launches().size() == 1; })) << c.name;
    }

    stop_gateway(*state_);

    // No polling here: a launch that was under way must have ended by the time the stop returns.
    for (const auto& launch : folder_.launches()) {
      EXPECT_FALSE(is_running(launch["pid"].get<int>())) << c.name;
    }
    EXPECT_EQ(snapshot_gateway(*state_).status, "stopped") << c.name;
    EXPECT_EQ(recorded_pid(*state_), -1) << c.name;
  }
}

TEST_F(Supervisor, ARestartThatOvertakesAStartEndsTheOlderLaunchBeforeTheNewOneBinds) {
  folder_.install_fake(kFirst, "late-ready");
  start_gateway_in_background(state_);
  // The first launch holds 5317 and is not ready yet.
  ASSERT_TRUE(eventually([] { return can_connect("127.0.0.1:5317", std::chrono::seconds(1)); }));

  // Changed while the first fake is already running, so that the launch made by the restart gets
  // ready at once.
  std::ofstream(folder_.path() / "fake-mode") << "ready";
  EXPECT_EQ(restart_gateway(state_), GatewayInfo{});
  // Getting 5317 again shows that the older launch had let go of the port before the new one tried
  // to bind it.
  EXPECT_EQ(wait_for_outcome(*state_), running_on("127.0.0.1:5317", "127.0.0.1:5317"));

  auto launches = folder_.launches();
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_FALSE(is_running(launches[0]["pid"].get<int>()));
  EXPECT_EQ(recorded_pid(*state_), launches[1]["pid"].get<int>());
}

TEST_F(Supervisor, TheDeferredFirstStartLeavesAGatewayThatARestartStartedAlone) {
  folder_.install_fake(kFirst, "ready");
  EXPECT_EQ(restart_and_wait(), running_on("127.0.0.1:5317", "127.0.0.1:5317"));
  const int running = recorded_pid(*state_);

  // False means that nothing was started. The unchanged launch count and pid confirm that the
  // running gateway was neither replaced nor joined by a second one.
  EXPECT_FALSE(start_first_gateway(state_));
  EXPECT_EQ(folder_.launches().size(), 1u);
  EXPECT_EQ(recorded_pid(*state_), running);
}

TEST_F(Supervisor, TheDeferredFirstStartStartsAGatewayNothingStartedYet) {
  folder_.install_fake(kFirst, "ready");
  EXPECT_TRUE(start_first_gateway(state_));
  EXPECT_EQ(wait_for_outcome(*state_), running_on("127.0.0.1:5317", "127.0.0.1:5317"));
}

#ifdef ZEMKO_REAL_GATEWAY
// Sends a bare GET without a key and returns the reply up to the first line break. If the
// connection fails the result is empty, which matches no expected status line.
std::string http_get_status_line(int port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    auto request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)!::write(fd, request.data(), request.size());
    char buffer[256];
    // One read of at most 256 bytes is used, as only the first line of the reply matters.
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) reply.assign(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return reply.substr(0, reply.find("\r\n"));
}

TEST_F(Supervisor, RunsTheRealGatewayAndStopsIt) {
  fs::copy_file(ZEMKO_REAL_GATEWAY, folder_.path() / kFirst);

  EXPECT_EQ(start_and_wait(), running_on("127.0.0.1:5317", "127.0.0.1:5317"));
  int pid = recorded_pid(*state_);
  auto record = nlohmann::json::parse(read_text(folder_.path() / "data" / "gateway.json"));
  EXPECT_EQ(record["pid"], pid);
  EXPECT_EQ(http_get_status_line(5317, "/health"), "HTTP/1.1 200 OK");
  EXPECT_EQ(http_get_status_line(5317, "/status"), "HTTP/1.1 401 Unauthorized");

  stop_gateway(*state_);
  EXPECT_FALSE(is_running(pid));
  EXPECT_FALSE(fs::exists(folder_.path() / "data" / "gateway.json"));
}

// A socket listening on 127.0.0.1:`port`, as another program that holds the port.
class HeldPort {
 public:
  explicit HeldPort(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connections of earlier tests may linger on the port; listening still shuts others out.
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_, 1) == 0;
  }
  ~HeldPort() { ::close(fd_); }
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

TEST_F(Supervisor, TheRealGatewayOnTakenPortsFailsWithItsExitAndSaysWhy) {
  fs::copy_file(ZEMKO_REAL_GATEWAY, folder_.path() / kFirst);
  std::vector<std::unique_ptr<HeldPort>> held;
  for (int port : kGatewayPorts) {
    held.push_back(std::make_unique<HeldPort>(port));
    ASSERT_TRUE(held.back()->held()) << port;
  }
  // Beyond the tests' patience: only noticing that each gateway ended finishes the start.
  state_->options.readiness_limit = std::chrono::minutes(10);

  EXPECT_EQ(start_and_wait(),
            failed_with(GatewayFailure::exited("127.0.0.1:5319", exited_with(1))));

  // Each port's gateway said why it ended, in the diagnostics and in the host's log.
  for (int port : kGatewayPorts) {
    const std::string said = "127.0.0.1:" + std::to_string(port) + ": zemko-gateway: ";
    const auto says_port_taken = [&said](const std::string& line) {
      return line.find(said) != std::string::npos &&
             line.find("Address already in use") != std::string::npos;
    };
    EXPECT_TRUE(eventually([&] {
      const auto lines = diagnose_gateway(*state_).standard_error;
      return std::any_of(lines.begin(), lines.end(), says_port_taken);
    })) << port;
    const auto log = logged();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
      return line.starts_with("[gateway] ") && says_port_taken(line);
    })) << port;
  }
}
#endif

// The host reads the usage spool where its gateway keeps it: `data/` beside the host, or for an
// installed host in the portable root it names.
TEST(GatewayDataFolder, IsTheDataFolderOfThePortableRootTheGatewayGets) {
  GatewayOptions options;
  options.host_folder = fs::temp_directory_path();
  EXPECT_EQ(gateway_data_folder(options), fs::temp_directory_path() / "data");
  options.installed_portable_root = "/home/u/.local/share/zemko/zemko-client/gateway";
  // The installed root changes nothing while the host's folder is the writable temporary one.
  EXPECT_EQ(gateway_data_folder(options), fs::temp_directory_path() / "data");
  // For a host under /usr/lib the named root takes over, and the result is that root with `data`
  // appended.
  options.host_folder = "/usr/lib/zemko-client";
  EXPECT_EQ(gateway_data_folder(options),
            fs::path("/home/u/.local/share/zemko/zemko-client/gateway/data"));
}

}  // namespace
}  // namespace zemko::gateway
