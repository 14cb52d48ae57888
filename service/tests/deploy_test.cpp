// The scale-out demo (deploy/run.sh): when one instance ends, nginx routes around it and the demo
// keeps serving; only an interrupt stops everything it started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/team.hpp"
#include "support/test_database.hpp"

namespace zemko::test {
namespace {

unsigned short free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

bool alive(pid_t pid) { return kill(pid, 0) == 0; }

// deploy/run.sh on free loopback ports over the test's database, its output in a file.
class DeployDemo {
 public:
  explicit DeployDemo(const std::filesystem::path& dir)
      : log_(dir / "deploy.log"), listen_(free_port()), instances_{free_port(), free_port()} {
    const std::string addresses = "127.0.0.1:" + std::to_string(instances_[0]) +
                                  " 127.0.0.1:" + std::to_string(instances_[1]);
    const std::string listen = "127.0.0.1:" + std::to_string(listen_);
    const std::string db = database_url(dir);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      setpgid(0, 0);
      setenv("ZEMKO_SERVICE_BIN", ZEMKO_SERVICE_BINARY, 1);
      setenv("ZEMKO_DEPLOY_LISTEN", listen.c_str(), 1);
      setenv("ZEMKO_DEPLOY_INSTANCES", addresses.c_str(), 1);
      // A low hashing cost keeps the sign-up quick; the demo passes the environment on.
      setenv("ZEMKO_SERVICE_PWHASH_OPS", "1", 1);
      setenv("ZEMKO_SERVICE_PWHASH_MEM_KIB", "8", 1);
      execl("/bin/bash", "bash", ZEMKO_DEPLOY_SCRIPT, db.c_str(), nullptr);
      _exit(127);
    }
  }
  ~DeployDemo() {
    if (pid_ > 0) {
      killpg(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  DeployDemo(const DeployDemo&) = delete;
  DeployDemo& operator=(const DeployDemo&) = delete;

  unsigned short port() const { return listen_; }
  pid_t pid() const { return pid_; }

  std::string output() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Waits until the output matches `pattern`; false when the demo ended or 30 s went by first.
  bool await(const std::regex& pattern, std::smatch* match = nullptr) {
    for (int i = 0; i < 3000; ++i) {
      const std::string text = output();
      std::smatch found;
      if (std::regex_search(text, found, pattern)) {
        if (match) {
          kept_ = text;
          std::regex_search(kept_, *match, pattern);
        }
        return true;
      }
      if (exit_status() >= 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The pid that the demo names for the instance on instance port `index`.
  pid_t instance_pid(int index) {
    std::smatch match;
    const std::regex named("instance 127\\.0\\.0\\.1:" + std::to_string(instances_[index]) +
                           " \\(pid (\\d+)\\)");
    return await(named, &match) ? static_cast<pid_t>(std::stoi(match[1])) : -1;
  }

  // The exit status once the demo ended, else -1.
  int exit_status() {
    if (ended_ < 0 && pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return ended_;
  }

 private:
  std::filesystem::path log_;
  unsigned short listen_;
  unsigned short instances_[2];
  pid_t pid_ = -1;
  int ended_ = -1;
  std::string kept_;
};

TEST(DeployDemoTest, KeepsServingWhenOneInstanceEndsAndStopsEverythingOnInterrupt) {
  if (!on_postgres()) GTEST_SKIP() << "the demo shares one PostgreSQL database";
  TempDir dir;
  DeployDemo demo(dir.path());
  ASSERT_TRUE(demo.await(std::regex("Ctrl-C stops"))) << demo.output();
  const HttpClient proxy(demo.port());
  const Account owner = register_owner(proxy, "boss@example.com");
  const pid_t first = demo.instance_pid(0);
  const pid_t second = demo.instance_pid(1);
  ASSERT_GT(first, 0) << demo.output();
  ASSERT_GT(second, 0) << demo.output();

  ASSERT_EQ(kill(first, SIGKILL), 0);
  ASSERT_TRUE(demo.await(std::regex("\\(pid " + std::to_string(first) + "\\) ended")))
      << demo.output();
  EXPECT_EQ(demo.exit_status(), -1) << demo.output();
  EXPECT_TRUE(alive(second));
  // Reads and writes go on through nginx to the instance left.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(proxy.get("/api/v1/sub-users?page=1&size=20", owner.token).status, 200u);
  }
  EXPECT_EQ(
      proxy
          .send("POST", "/api/v1/ai-account-groups", nlohmann::json{{"name", "After"}}, owner.token)
          .status,
      201u);

  ASSERT_EQ(kill(demo.pid(), SIGINT), 0);
  for (int i = 0; i < 3000 && demo.exit_status() < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(demo.exit_status(), 130) << demo.output();
  for (int i = 0; i < 500 && alive(second); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(alive(second)) << "the instance left outlived the demo";
  EXPECT_ANY_THROW(proxy.get("/healthz")) << "nginx outlived the demo";
}

}  // namespace
}  // namespace zemko::test
