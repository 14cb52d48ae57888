// The launch session against the real zemko-gateway, started by the real supervisor on the fixed
// gateway ports 5317-5319: what the host hands over, what the gateway then holds, and the
// hand-over again after a restart.
#include "launch/launch_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "launch/control_client.h"

namespace zemko::launch {
namespace {

namespace fs = std::filesystem;

const std::string kRelayKey = "zrk_launch0123456789abcdefghijklmnopqrstuvwxyz";
const std::string kService = "http://127.0.0.1:8787";

template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 400; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return condition();
}

// The refusal's message, or "" when the call went through.
template <typename Call>
std::string refusal_of(Call call) {
  try {
    call();
  } catch (const LaunchRefused& error) {
    return error.what();
  }
  return "";
}

class LaunchSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::copy_file(ZEMKO_REAL_GATEWAY, folder_ / "zemko-gateway");
    gateway_->options.host_folder = folder_;
    gateway_->options.poll_interval = std::chrono::milliseconds(50);
    gateway_->on_started = [this](const gateway::GatewayEndpoint& endpoint) {
      session_->gateway_started(endpoint);
      ++started_;
    };
    gateway::start_gateway_in_background(gateway_);
    ASSERT_TRUE(eventually([&] { return started_ == 1; }));
  }

  void TearDown() override {
    gateway::stop_gateway(*gateway_);
    fs::remove_all(folder_);
  }

  Json control(const char* method, const std::string& path) {
    return control_call(*gateway::running_endpoint(*gateway_), method, path).body;
  }

  Json relay_held_by_gateway() { return control("GET", "/control/relay"); }

  std::vector<std::string> key_ids(std::int64_t account) {
    const Json listed = control("GET", "/control/accounts/" + std::to_string(account) + "/keys");
    std::vector<std::string> ids;
    for (const auto& key : listed["items"]) ids.push_back(key["id"]);
    return ids;
  }

  void sign_in_and_hand_over() {
    session_->set_user("17");
    session_->hand_over({"17", kRelayKey, kService});
  }

  fs::path folder_ =
      fs::temp_directory_path() / ("zemko-launch-session-" + std::to_string(::getpid()));
  std::shared_ptr<gateway::GatewayState> gateway_ = std::make_shared<gateway::GatewayState>();
  std::shared_ptr<LaunchSession> session_ = std::make_shared<LaunchSession>(gateway_);
  std::atomic<int> started_ = 0;
};

TEST_F(LaunchSessionTest, TheRelayKeyIsHandedOverForTheSignedInUserOnly) {
  EXPECT_FALSE(session_->relay_status().held);
  EXPECT_TRUE(refusal_of([&] {
                session_->hand_over({"17", kRelayKey, kService});
              }).starts_with("not_signed_in"));
  session_->set_user("17");
  EXPECT_TRUE(refusal_of([&] {
                session_->hand_over({"18", kRelayKey, kService});
              }).starts_with("not_signed_in"));
  // What the gateway does not take is refused, and nothing is held.
  EXPECT_TRUE(refusal_of([&] {
                session_->hand_over({"17", kRelayKey, "http://team.example/?q=1"});
              }).starts_with("invalid_relay_key"));
  EXPECT_FALSE(session_->relay_status().held);
  EXPECT_EQ(relay_held_by_gateway()["handedOver"], false);

  session_->hand_over({"17", kRelayKey, kService});
  EXPECT_TRUE(session_->relay_status().held);
  EXPECT_EQ(relay_held_by_gateway(), (Json{{"handedOver", true}, {"serviceUrl", kService}}));
}

TEST_F(LaunchSessionTest, AnAccountIsPreparedOnceUntilItsKeyIsRevoked) {
  EXPECT_TRUE(refusal_of([&] {
                session_->prepare({5, AccountKind::cloud_sync, Family::openai});
              }).starts_with("signed_out"));
  const auto first = session_->prepare({5, AccountKind::local, Family::anthropic});
  const auto address = gateway::running_endpoint(*gateway_)->address;
  EXPECT_EQ(first.base_url, "http://" + address + "/accounts/5/anthropic");
  EXPECT_EQ(session_->prepare({5, AccountKind::local, Family::openai}).local_key.key,
            first.local_key.key);
  EXPECT_EQ(session_->prepared(5).base_url, "http://" + address + "/accounts/5/openai/v1");
  EXPECT_EQ(key_ids(5), (std::vector<std::string>{first.local_key.id}));

  session_->revoke(5);
  EXPECT_TRUE(key_ids(5).empty());
  EXPECT_TRUE(refusal_of([&] { session_->prepared(5); }).starts_with("not_prepared"));
  const auto renewed = session_->prepare({5, AccountKind::local, Family::openai});
  EXPECT_NE(renewed.local_key.id, first.local_key.id);

  // Another kind replaces the key.
  sign_in_and_hand_over();
  const auto shared = session_->prepare({6, AccountKind::cloud_sync, Family::openai});
  EXPECT_EQ(key_ids(6), (std::vector<std::string>{shared.local_key.id}));
}

TEST_F(LaunchSessionTest, ARestartedGatewayIsHandedTheRelayKeyAndTheLocalKeysAgain) {
  sign_in_and_hand_over();
  const auto shared = session_->prepare({5, AccountKind::cloud_sync, Family::openai});
  const auto own = session_->prepare({9, AccountKind::local, Family::anthropic});
  const auto before = gateway::running_endpoint(*gateway_);

  gateway::restart_gateway(gateway_);
  ASSERT_TRUE(eventually([&] { return started_ == 2; }));
  const auto after = gateway::running_endpoint(*gateway_);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->address, before->address) << "the port it had";
  EXPECT_NE(after->api_key, before->api_key);
  EXPECT_EQ(relay_held_by_gateway()["handedOver"], true);
  EXPECT_EQ(key_ids(5), (std::vector<std::string>{shared.local_key.id}));
  EXPECT_EQ(key_ids(9), (std::vector<std::string>{own.local_key.id}));
  EXPECT_EQ(session_->prepare({5, AccountKind::cloud_sync, Family::openai}).local_key.key,
            shared.local_key.key);
}

TEST_F(LaunchSessionTest, AnotherUserOrNobodyGivesTheRelayKeyBackAndForgetsTheKeys) {
  const struct {
    const char* name;
    void (*end)(LaunchSession&);
  } endings[] = {
      {"AnotherUser", [](LaunchSession& session) { session.set_user("18"); }},
      {"Nobody", [](LaunchSession& session) { session.set_user(std::nullopt); }},
  };
  for (const auto& ending : endings) {
    sign_in_and_hand_over();
    session_->prepare({5, AccountKind::cloud_sync, Family::openai});
    session_->prepare({9, AccountKind::local, Family::openai});

    ending.end(*session_);

    EXPECT_FALSE(session_->relay_status().held) << ending.name;
    EXPECT_EQ(relay_held_by_gateway()["handedOver"], false) << ending.name;
    EXPECT_TRUE(key_ids(5).empty()) << ending.name;
    EXPECT_TRUE(key_ids(9).empty()) << ending.name;
    EXPECT_TRUE(refusal_of([&] { session_->prepared(9); }).starts_with("not_prepared"))
        << ending.name;
  }
}

TEST_F(LaunchSessionTest, NothingIsPreparedWhileTheGatewayIsStopped) {
  session_->prepare({5, AccountKind::local, Family::openai});
  gateway::stop_gateway(*gateway_);
  EXPECT_TRUE(refusal_of([&] {
                session_->prepare({5, AccountKind::local, Family::openai});
              }).starts_with("gateway_not_running"));
  EXPECT_TRUE(refusal_of([&] { session_->prepared(5); }).starts_with("gateway_not_running"));
  session_->revoke(5);  // a stopped gateway holds nothing; the key is forgotten
  EXPECT_TRUE(refusal_of([&] { session_->prepared(5); }).starts_with("not_prepared"));
}

}  // namespace
}  // namespace zemko::launch
