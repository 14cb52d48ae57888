// Runs the built zemko-gateway as a real process on an ephemeral loopback port.
#include "gateway_process.h"

namespace {

using namespace gateway_test;
namespace fs = std::filesystem;
namespace http = boost::beast::http;

// The key is set in each case, so exit code 2 comes from the arguments; a missing key gives 1.
TEST_F(GatewayProcess, AnyOtherCommandLineGetsTheUsageAndExitCode2) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"web", "--gateway", "--no-open", "--addr", "127.0.0.1:0", "--extra"},
      {"web", "--gateway", "--addr", "127.0.0.1:0"},
      {"web", "--gateway", "--no-open", "--addr", "0.0.0.0:0"},
  };
  for (const auto& args : cases) {
    auto env = base_env();
    env.push_back(std::string("VOSTEK_API_KEY=") + kKey);
    spawn(args, env);
    EXPECT_EQ(wait_for_exit(), 2) << ::testing::PrintToString(args);
    // spawn() empties stderr.txt, so each pass must print the usage itself.
    EXPECT_NE(read_text(root_ / "stderr.txt")
                  .find("usage: zemko-gateway web --gateway --no-open --addr HOST:PORT"),
              std::string::npos);
  }
}

TEST_F(GatewayProcess, RefusesToStartWithoutAnApiKey) {
  // The first entry leaves the variable out altogether.
  for (const auto& key_entry : {std::string(), std::string("VOSTEK_API_KEY=")}) {
    auto env = base_env();
    env.push_back("VOSTEK_PORTABLE=1");
    if (!key_entry.empty()) env.push_back(key_entry);
    spawn(kArgs, env);
    EXPECT_EQ(wait_for_exit(), 1);
    EXPECT_NE(read_text(root_ / "stderr.txt").find("VOSTEK_API_KEY"), std::string::npos);
    // The refusal must come before the data folder is made.
    EXPECT_FALSE(fs::exists(root_ / "data"));
  }
}

TEST_F(GatewayProcess, ServesHealthOpenlyTheRestWithTheKeyAndCleansUpOnEitherStopSignal) {
  for (int signal : {SIGTERM, SIGINT}) {
    auto env = base_env();
    env.push_back("VOSTEK_PORTABLE=1");
    env.push_back(std::string("VOSTEK_API_KEY=") + kKey);
    spawn(kArgs, env);
    auto record = wait_for_readiness_file(root_ / "data" / "gateway.json");
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["pid"], pid_);
    EXPECT_EQ(record["version"], ZEMKO_GATEWAY_VERSION);
    std::string addr = record["addr"];
    ASSERT_TRUE(addr.starts_with("127.0.0.1:")) << addr;
    // Port 0 asks the system for a free one; the record must tell the port really bound.
    EXPECT_NE(addr, "127.0.0.1:0");

    EXPECT_EQ(get(addr, "/health", ""), http::status::ok);
    EXPECT_EQ(get(addr, "/status", ""), http::status::unauthorized);
    EXPECT_EQ(get(addr, "/status", "Bearer ffeeddccbbaa99887766554433221100"),
              http::status::unauthorized);
    EXPECT_EQ(get(addr, "/status", std::string("Bearer ") + kKey), http::status::ok);

    ::kill(pid_, signal);
    // Exit code 0 shows the signal was handled: wait_for_exit() would give 128 + 15 = 143 for a
    // death by SIGTERM and 130 for SIGINT.
    EXPECT_EQ(wait_for_exit(), 0);
    // Also keeps the second pass from reading the first one's file.
    EXPECT_FALSE(fs::exists(root_ / "data" / "gateway.json"));
  }
}

// XDG_DATA_HOME is set beside HOME and must win, as the path awaited below lies under it.
TEST_F(GatewayProcess, OutsidePortableModeKeepsItsDataUnderTheUserDataFolder) {
  auto env = base_env();
  env.push_back("XDG_DATA_HOME=" + (root_ / "xdg").string());
  env.push_back(std::string("VOSTEK_API_KEY=") + kKey);
  spawn(kArgs, env);
  auto record = wait_for_readiness_file(root_ / "xdg" / "zemko-gateway" / "gateway.json");
  EXPECT_EQ(record["pid"], pid_);
  // root_/data is the portable place, which must stay untouched here.
  EXPECT_FALSE(fs::exists(root_ / "data"));
  ::kill(pid_, SIGTERM);
  EXPECT_EQ(wait_for_exit(), 0);
}

}  // namespace
