#include "page_bridge/bridge.h"

#include <gtest/gtest.h>

#include <fstream>

#include "asset_table_fixture.h"
#include "temp_data_folder.h"
#include "test_name.h"
#include "usage_spool/spool.h"

namespace zemko {
namespace {

class BridgeTest : public ::testing::Test {
 protected:
  BridgeOutcome call(const std::string& command, Json args = Json::object(),
                     CallerInfo caller = {"main", true}) {
    return bridge.invoke({command, std::move(args), std::move(caller)});
  }

  testing::AssetTableFixture fixture{testing::sample_web_build()};
  AppContext context = build_app_context(fixture.table());
  std::shared_ptr<gateway::GatewayState> gateway = std::make_shared<gateway::GatewayState>();
  Bridge bridge{context, gateway};
};

TEST_F(BridgeTest, GreetInsertsTheNameAsReceived) {
  EXPECT_EQ(call("greet", {{"name", ""}}).value, "你好，！Qt 桥接层工作正常。");
  EXPECT_EQ(call("greet", {{"name", " <b>&"}, {"extra", 1}}).value,
            "你好， <b>&！Qt 桥接层工作正常。");
}

TEST_F(BridgeTest, GatewayInfoKeepsKeyOrderAndNulls) {
  EXPECT_EQ(call("gateway_info").value.dump(),
            R"({"status":"starting","web_addr":null,"addr":null,"error":null})");
  {
    std::lock_guard guard(gateway->lock);
    gateway->info = {"failed", std::nullopt, std::nullopt,
                     gateway::GatewayFailure::launch_failed("x")};
  }
  EXPECT_EQ(call("gateway_info").value.dump(),
            R"({"status":"failed","web_addr":null,"addr":null,"error":"拉起 gateway 失败: x"})");
}

// The wait status of a process that exited with `code` / was ended by `signal`.
constexpr int exited_with(int code) { return code << 8; }
constexpr int ended_by(int signal) { return signal; }

TEST_F(BridgeTest, GatewayDiagnosticsGiveTheErrorsPartsAndTheGatewaysLastLines) {
  using gateway::GatewayFailure;
  EXPECT_EQ(call("gateway_diagnostics").value.dump(), R"({"error":null,"standard_error":[]})");

  gateway->standard_error->add("127.0.0.1:5317: zemko-gateway: bind: Address already in use");
  struct Case {
    GatewayFailure failure;
    std::string error;
  };
  const Case cases[] = {
      {GatewayFailure::exited("127.0.0.1:5319", exited_with(1)),
       R"({"kind":"exited","address":"127.0.0.1:5319","exit_code":1,"signal":null,"detail":null})"},
      {GatewayFailure::exited("127.0.0.1:5318", ended_by(9)),
       R"({"kind":"exited","address":"127.0.0.1:5318","exit_code":null,"signal":9,"detail":null})"},
      {GatewayFailure::not_ready("127.0.0.1:5319"),
       R"({"kind":"not_ready","address":"127.0.0.1:5319","exit_code":null,"signal":null,"detail":null})"},
      {GatewayFailure::not_in_place("/opt/z"),
       R"({"kind":"not_in_place","address":null,"exit_code":null,"signal":null,"detail":"/opt/z"})"},
      {GatewayFailure::launch_failed("Exec format error"),
       R"({"kind":"launch_failed","address":null,"exit_code":null,"signal":null,"detail":"Exec format error"})"},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard guard(gateway->lock);
      gateway->info = {"failed", std::nullopt, std::nullopt, c.failure};
    }
    EXPECT_EQ(
        call("gateway_diagnostics").value.dump(),
        R"({"error":)" + c.error +
            R"(,"standard_error":["127.0.0.1:5317: zemko-gateway: bind: Address already in use"]})");
    // The status record keeps its four keys; its error is the host's message.
    const Json info = call("gateway_info").value;
    EXPECT_EQ(info.size(), 4u);
    EXPECT_EQ(info["error"], c.failure.message());
  }
}

TEST_F(BridgeTest, CdpResultDeliversOnceAndDropsTheRest) {
  auto pending = std::make_shared<cdp::PendingEvaluations>();
  EXPECT_FALSE(call("cdp_result", {{"id", 7}, {"ok", true}, {"value", "v"}}).ok)
      << "fails until the table is registered";
  bridge.register_pending_evaluations(pending);

  auto failed = pending->expect(7);
  auto succeeded = pending->expect(18446744073709551615ull);
  EXPECT_TRUE(call("cdp_result", {{"id", 7}, {"ok", false}, {"value", "boom"}}).ok);
  EXPECT_TRUE(call("cdp_result", {{"id", 7}, {"ok", true}, {"value", "late"}}).ok);
  const auto reply = failed.get();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "boom");

  EXPECT_TRUE(call("cdp_result", {{"id", 18446744073709551615ull}, {"ok", true}, {"value", "v"}})
                  .value.is_null());
  EXPECT_TRUE(succeeded.get().ok);
  EXPECT_TRUE(call("cdp_result", {{"id", 99}, {"ok", true}, {"value", "nobody"}}).ok);
}

struct BadArguments {
  std::string command;
  Json args;
  std::string argument;
};

class BridgeArgumentTypes : public ::testing::TestWithParam<BadArguments> {};

TEST_P(BridgeArgumentTypes, RefusesNamingArgumentAndCommand) {
  testing::AssetTableFixture fixture{testing::sample_web_build()};
  AppContext context = build_app_context(fixture.table());
  Bridge bridge{context, std::make_shared<gateway::GatewayState>()};
  auto pending = std::make_shared<cdp::PendingEvaluations>();
  bridge.register_pending_evaluations(pending);
  auto untouched = pending->expect(7);

  const BadArguments& c = GetParam();
  const BridgeOutcome outcome = bridge.invoke({c.command, c.args, {"main", true}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.error.find("`" + c.argument + "`"), std::string::npos) << outcome.error;
  EXPECT_NE(outcome.error.find(c.command), std::string::npos) << outcome.error;
  EXPECT_EQ(untouched.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, BridgeArgumentTypes,
    ::testing::Values(
        BadArguments{"cdp_result", {{"id", -1}, {"ok", true}, {"value", "v"}}, "id"},
        BadArguments{"cdp_result", {{"id", 1.5}, {"ok", true}, {"value", "v"}}, "id"},
        BadArguments{"cdp_result", {{"id", "7"}, {"ok", true}, {"value", "v"}}, "id"},
        BadArguments{"cdp_result", {{"ok", true}, {"value", "v"}}, "id"},
        BadArguments{"cdp_result", {{"id", 7}, {"ok", "true"}, {"value", "v"}}, "ok"},
        BadArguments{"cdp_result", {{"id", 7}, {"ok", true}, {"value", 3}}, "value"},
        BadArguments{"greet", Json::object(), "name"},
        BadArguments{"greet", {{"name", nullptr}}, "name"},
        BadArguments{"usage_set_user", Json::object(), "userId"},
        BadArguments{"usage_set_user", {{"userId", 7}}, "userId"},
        BadArguments{"usage_set_user", {{"userId", ""}}, "userId"},
        BadArguments{"usage_set_user", {{"userId", "a/b"}}, "userId"},
        BadArguments{"usage_set_user", {{"userId", std::string(129, 'a')}}, "userId"},
        BadArguments{"usage_acknowledge_batch", Json::object(), "batchId"},
        BadArguments{"usage_acknowledge_batch", {{"batchId", 1}}, "batchId"},
        BadArguments{"usage_acknowledge_batch", {{"batchId", "b"}, {"refused", 4}}, "refused"},
        BadArguments{
            "usage_acknowledge_batch", {{"batchId", "b"}, {"refused", "bad\nline"}}, "refused"},
        BadArguments{"usage_acknowledge_batch", {{"batchId", "b"}, {"refused", ""}}, "refused"},
        BadArguments{"relay_hand_over", {{"relayKey", "k"}, {"serviceUrl", "http://a"}}, "user"},
        BadArguments{"relay_hand_over",
                     {{"user", "1"}, {"relayKey", "a b"}, {"serviceUrl", "http://a"}},
                     "relayKey"},
        BadArguments{"relay_hand_over",
                     {{"user", "1"}, {"relayKey", "k"}, {"serviceUrl", "javascript:x"}},
                     "serviceUrl"},
        BadArguments{"launch_prepare",
                     {{"accountId", 0}, {"kind", "LOCAL"}, {"family", "openai"}},
                     "accountId"},
        BadArguments{
            "launch_prepare", {{"accountId", 1}, {"kind", "OWN"}, {"family", "openai"}}, "kind"},
        BadArguments{"launch_prepare", {{"accountId", 1}, {"kind", "LOCAL"}}, "family"},
        BadArguments{"local_key_revoke", {{"accountId", "1"}}, "accountId"},
        BadArguments{"launch_terminal", {{"accountId", 1}, {"tool", "sh -c id"}}, "tool"},
        BadArguments{"launch_terminal", {{"tool", "shell"}}, "accountId"}),
    [](const auto& info) {
      return testing::test_name(info.param.command + "_" + info.param.argument + "_" +
                                std::to_string(info.index));
    });

TEST_F(BridgeTest, DebugPortInfoSaysWhetherTheStartOpenedThePort) {
  EXPECT_EQ(call("debug_port_info").value.dump(), R"({"enabled":false,"port":9222})");
  Bridge opened{context, gateway, true};
  EXPECT_EQ(opened.invoke({"debug_port_info", Json::object(), {"main", true}}).value.dump(),
            R"({"enabled":true,"port":9222})");
}

TEST_F(BridgeTest, RefusesCallersOutsideTheMainLocalPage) {
  for (const CallerInfo& caller : {CallerInfo{"main", false}, CallerInfo{"other", true}}) {
    const BridgeOutcome outcome = call("greet", {{"name", "x"}}, caller);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "greet not allowed");
    EXPECT_EQ(call("debug_port_info", {}, caller).error, "debug_port_info not allowed");
    EXPECT_EQ(call("gateway_diagnostics", {}, caller).error, "gateway_diagnostics not allowed");
    EXPECT_EQ(call("app:version", {}, caller).error, "app:version not allowed");
  }
}

// Records the facility calls that pass the permission check and answers each with its name.
struct RecordingFacilities : FacilityHost {
  BridgeOutcome run(const BridgeCall& call) override {
    calls.push_back(call);
    return BridgeOutcome::success(call.command);
  }
  void page_opened(PageSink sink) override { opened.push_back(sink.page); }
  void page_closed(std::uint64_t page) override { closed.push_back(page); }
  std::vector<BridgeCall> calls;
  std::vector<std::uint64_t> opened, closed;
};

TEST_F(BridgeTest, GrantedFacilityCommandsReachTheFacilitiesAndRefusedOnesDoNot) {
  EXPECT_EQ(call("updater:check").error, "updater:check is not available on this platform")
      << "a bridge without facilities";
  auto facilities = std::make_shared<RecordingFacilities>();
  bridge.register_facilities(facilities);

  const BridgeOutcome check = call("updater:check", Json::object(), {"main", true, 7});
  EXPECT_TRUE(check.ok) << check.error;
  EXPECT_EQ(check.value, "updater:check");
  ASSERT_EQ(facilities->calls.size(), 1u);
  EXPECT_EQ(facilities->calls[0].caller.page, 7u);
  for (const char* refused : {"process:exit", "process:restart", "dialog:message", "window:close",
                              "window:set_title", "webview:create_webview_window"}) {
    EXPECT_EQ(call(refused).error, std::string(refused) + " not allowed");
  }
  EXPECT_EQ(call("app:name", Json::object(), {"main", false, 7}).error, "app:name not allowed");
  EXPECT_EQ(facilities->calls.size(), 1u);

  bridge.page_opened({3, "main", {}});
  bridge.page_closed(3);
  EXPECT_EQ(facilities->opened, std::vector<std::uint64_t>{3});
  EXPECT_EQ(facilities->closed, std::vector<std::uint64_t>{3});
}

// The usage commands over a real spool in a data folder of the test's own.
class BridgeUsage : public BridgeTest {
 protected:
  void SetUp() override {
    bridge.register_usage_delivery(
        std::make_shared<usage_delivery::UsageDelivery>(data_folder.path));
  }
  usage_spool::UsageRecord append(int n, const std::string& user) {
    auto record = testing::usage_record(n, user);
    usage_spool::Spool(data_folder.path).append(record);
    return record;
  }
  Json waiting() { return call("usage_spool_info").value; }

  testing::TempDataFolder data_folder;
};

TEST_F(BridgeTest, LaunchCommandsFailUntilTheSessionIsRegisteredAndOnlyForTheMainPage) {
  EXPECT_EQ(call("relay_status").error, "state not managed for field `launch`");
  bridge.register_launch(std::make_shared<launch::LaunchSession>(gateway));
  for (const char* command : {"relay_status", "relay_hand_over", "launch_prepare",
                              "local_key_revoke", "launch_terminal"}) {
    for (const CallerInfo& caller : {CallerInfo{"main", false}, CallerInfo{"other", true}})
      EXPECT_EQ(call(command, {}, caller).error, std::string(command) + " not allowed");
  }
}

TEST_F(BridgeTest, LaunchCommandsWithoutAGatewayOrAPreparedAccount) {
  bridge.register_launch(std::make_shared<launch::LaunchSession>(gateway));
  const auto status = call("relay_status").value;
  EXPECT_EQ(status["held"], false);
  EXPECT_TRUE(status["deviceName"].get<std::string>().starts_with("Desktop — "));
  EXPECT_LE(status["deviceName"].get<std::string>().size(), 64u + 2u);

  const Json relay = {
      {"user", "17"}, {"relayKey", "zrk_k"}, {"serviceUrl", "http://127.0.0.1:8787"}};
  EXPECT_TRUE(call("relay_hand_over", relay).error.starts_with("not_signed_in"));
  ASSERT_TRUE(call("usage_set_user", {{"userId", "17"}}).error.starts_with("state not managed"));
  const struct {
    const char* command;
    Json args;
    const char* refusal;
  } cases[] = {
      {"launch_prepare",
       {{"accountId", 4}, {"kind", "LOCAL"}, {"family", "openai"}},
       "gateway_not_running"},
      {"launch_prepare",
       {{"accountId", 4}, {"kind", "CLOUD_SYNC"}, {"family", "anthropic"}},
       "gateway_not_running"},
      {"launch_terminal", {{"accountId", 4}, {"tool", "shell"}}, "not_prepared"},
  };
  for (const auto& c : cases) {
    const auto outcome = call(c.command, c.args);
    EXPECT_FALSE(outcome.ok) << c.command;
    EXPECT_TRUE(outcome.error.starts_with(c.refusal)) << c.command << ": " << outcome.error;
  }
  EXPECT_EQ(call("local_key_revoke", {{"accountId", 4}}).value, (Json{{"ok", true}}));
}

TEST_F(BridgeTest, UsageCommandsFailUntilTheDeliveryIsRegistered) {
  EXPECT_EQ(call("usage_take_batch").error, "state not managed for field `usage_delivery`");
  EXPECT_EQ(call("usage_spool_info").error, "state not managed for field `usage_delivery`");
}

TEST_F(BridgeUsage, RefusesCallersOutsideTheMainLocalPage) {
  EXPECT_EQ(call("usage_set_user", {{"userId", "alice"}}, {"main", false}).error,
            "usage_set_user not allowed");
  EXPECT_EQ(call("usage_take_batch", Json::object(), {"other", true}).error,
            "usage_take_batch not allowed");
}

TEST_F(BridgeUsage, NobodySignedInHasNothingWaitingAndTakesNothing) {
  append(1, "alice");
  EXPECT_EQ(waiting().dump(), R"({"waiting":0})");
  EXPECT_EQ(call("usage_take_batch").error, "nobody is signed in");
  const auto signed_in = call("usage_set_user", {{"userId", "alice"}});
  EXPECT_TRUE(signed_in.ok && signed_in.value.is_null()) << signed_in.error;
  EXPECT_EQ(waiting().dump(), R"({"waiting":1})");
  EXPECT_TRUE(call("usage_set_user", {{"userId", nullptr}}).ok);
  EXPECT_EQ(call("usage_take_batch").error, "nobody is signed in");
}

// A batch in the shape the service's usage route takes; once acknowledged its records are done.
TEST_F(BridgeUsage, TakeAndAcknowledgeDeliverTheSignedInUsersRecords) {
  ASSERT_TRUE(call("usage_set_user", {{"userId", "alice@team.io"}}).ok);
  EXPECT_TRUE(call("usage_take_batch").value.is_null()) << "nothing waits";
  const auto first = append(1, "alice@team.io");
  append(2, "bob");
  const auto second = append(3, "alice@team.io");
  EXPECT_EQ(waiting().dump(), R"({"waiting":2})");

  const auto taken = call("usage_take_batch");
  ASSERT_TRUE(taken.ok) << taken.error;
  const std::string id = usage_spool::batch_id({first, second});
  auto shape = [](const usage_spool::UsageRecord& r, int n) {
    return R"({"id":")" + r.id + R"(","occurredAt":)" + std::to_string(1'700'000'000 + n) +
           R"(,"model":"model-)" + std::to_string(n) +
           R"(","tokens":{"input":3,"cached":1,"cacheWrite":2,"output":)" + std::to_string(4 + n) +
           R"(,"reasoning":1}})";
  };
  EXPECT_EQ(taken.value.dump(), R"({"id":")" + id + R"(","records":[)" + shape(first, 1) + "," +
                                    shape(second, 3) + "]}");

  const auto acknowledged = call("usage_acknowledge_batch", {{"batchId", id}});
  EXPECT_TRUE(acknowledged.ok && acknowledged.value.is_null()) << acknowledged.error;
  EXPECT_EQ(waiting().dump(), R"({"waiting":0})");
  EXPECT_TRUE(call("usage_acknowledge_batch", {{"batchId", id}}).ok) << "twice is harmless";
  EXPECT_TRUE(call("usage_take_batch").value.is_null());
  ASSERT_TRUE(call("usage_set_user", {{"userId", "bob"}}).ok);
  EXPECT_EQ(waiting().dump(), R"({"waiting":1})") << "bob's record stayed for bob";
}

TEST_F(BridgeUsage, AnUnknownBatchIsRefused) {
  ASSERT_TRUE(call("usage_set_user", {{"userId", "alice"}}).ok);
  append(1, "alice");
  EXPECT_EQ(call("usage_acknowledge_batch", {{"batchId", std::string(32, 'a')}}).error,
            "unknown usage batch");
  EXPECT_EQ(waiting().dump(), R"({"waiting":1})");
}

TEST_F(BridgeUsage, ARefusedBatchIsSetAsideAndDone) {
  ASSERT_TRUE(call("usage_set_user", {{"userId", "alice"}}).ok);
  const auto record = append(1, "alice");
  const auto id = call("usage_take_batch").value["id"].get<std::string>();
  ::testing::internal::CaptureStderr();
  const auto refused =
      call("usage_acknowledge_batch", {{"batchId", id}, {"refused", "invalid_request"}});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(refused.ok && refused.value.is_null()) << refused.error;
  EXPECT_NE(log.find(id), std::string::npos) << log;
  EXPECT_NE(log.find("1 records refused (invalid_request)"), std::string::npos) << log;
  std::ifstream set_aside(data_folder.path / usage_spool::kSetAsideFileName);
  std::string line;
  ASSERT_TRUE(std::getline(set_aside, line));
  const auto written = nlohmann::json::parse(line);
  EXPECT_EQ(written["reason"], "invalid_request");
  EXPECT_EQ(written["record"]["id"], record.id);
  EXPECT_EQ(waiting().dump(), R"({"waiting":0})");
  EXPECT_TRUE(call("usage_take_batch").value.is_null());
}

}  // namespace
}  // namespace zemko
