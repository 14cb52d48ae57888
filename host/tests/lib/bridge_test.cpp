#include "lib/bridge.h"

#include <gtest/gtest.h>

#include "asset_table_fixture.h"

namespace zemko {
namespace {

class BridgeTest : public ::testing::Test {
 protected:
  // The default caller is the main window showing a local page, which is the one that passes the
  // permission check. Tests of refusals pass another caller.
  BridgeOutcome call(const std::string& command, Json args = Json::object(),
                     CallerInfo caller = {"main", true}) {
    return bridge.invoke({command, std::move(args), std::move(caller)});
  }

  // The order of these members matters, as each is built from those above it: the context needs
  // the table, and the bridge needs the context and the gateway.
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
    // The inner block gives the lock back before the command runs again on this same thread.
    std::lock_guard guard(gateway->lock);
    gateway->info = {"failed", std::nullopt, std::nullopt, "拉起 gateway 失败: x"};
  }
  EXPECT_EQ(call("gateway_info").value.dump(),
            R"({"status":"failed","web_addr":null,"addr":null,"error":"拉起 gateway 失败: x"})");
}

TEST_F(BridgeTest, CdpResultDeliversOnceAndDropsTheRest) {
  auto pending = std::make_shared<cdp::PendingEvaluations>();
  EXPECT_FALSE(call("cdp_result", {{"id", 7}, {"ok", true}, {"value", "v"}}).ok)
      << "fails until the table is registered";
  bridge.register_pending_evaluations(pending);

  auto failed = pending->expect(7);
  // The largest unsigned 64-bit value, 2^64 - 1. An id that went through a double on its way would
  // be rounded to 2^64 and never find its evaluation.
  auto succeeded = pending->expect(18446744073709551615ull);
  EXPECT_TRUE(call("cdp_result", {{"id", 7}, {"ok", false}, {"value", "boom"}}).ok);
  // A second result for id 7 is accepted without an error but changes nothing: the reply read
  // below is still the first one, boom.
  EXPECT_TRUE(call("cdp_result", {{"id", 7}, {"ok", true}, {"value", "late"}}).ok);
  const auto reply = failed.get();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "boom");

  EXPECT_TRUE(call("cdp_result", {{"id", 18446744073709551615ull}, {"ok", true}, {"value", "v"}})
                  .value.is_null());
  EXPECT_TRUE(succeeded.get().ok);
  // Nobody expects id 99, yet the page gets a success, since a late or stray result is no mistake
  // it could act on.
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
  // Most of the bad cdp_result calls carry id 7, so this evaluation shows whether a refused call
  // delivered something all the same.
  auto untouched = pending->expect(7);

  const BadArguments& c = GetParam();
  const BridgeOutcome outcome = bridge.invoke({c.command, c.args, {"main", true}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.error.find("`" + c.argument + "`"), std::string::npos) << outcome.error;
  EXPECT_NE(outcome.error.find(c.command), std::string::npos) << outcome.error;
  // A wait of zero seconds only polls. The timeout status means that the promise behind the future
  // has not been fulfilled.
  EXPECT_EQ(untouched.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, BridgeArgumentTypes,
    ::testing::Values(BadArguments{"cdp_result", {{"id", -1}, {"ok", true}, {"value", "v"}}, "id"},
                      BadArguments{"cdp_result", {{"id", 1.5}, {"ok", true}, {"value", "v"}}, "id"},
                      BadArguments{"cdp_result", {{"id", "7"}, {"ok", true}, {"value", "v"}}, "id"},
                      BadArguments{"cdp_result", {{"ok", true}, {"value", "v"}}, "id"},
                      BadArguments{"cdp_result", {{"id", 7}, {"ok", "true"}, {"value", "v"}}, "ok"},
                      BadArguments{"cdp_result", {{"id", 7}, {"ok", true}, {"value", 3}}, "value"},
                      BadArguments{"greet", Json::object(), "name"},
                      BadArguments{"greet", {{"name", nullptr}}, "name"}));

TEST_F(BridgeTest, DebugPortInfoSaysWhetherTheStartOpenedThePort) {
  EXPECT_EQ(call("debug_port_info").value.dump(), R"({"enabled":false,"port":9222})");
  // The third constructor argument says that the port was opened at the start. The port number is
  // reported in both cases, and only enabled differs.
  Bridge opened{context, gateway, true};
  EXPECT_EQ(opened.invoke({"debug_port_info", Json::object(), {"main", true}}).value.dump(),
            R"({"enabled":true,"port":9222})");
}

TEST_F(BridgeTest, RefusesCallersOutsideTheMainLocalPage) {
  // Each caller breaks one condition: the first has the right window but no local page, the second
  // a local page in another window.
  for (const CallerInfo& caller : {CallerInfo{"main", false}, CallerInfo{"other", true}}) {
    const BridgeOutcome outcome = call("greet", {{"name", "x"}}, caller);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "greet not allowed");
    EXPECT_EQ(call("debug_port_info", {}, caller).error, "debug_port_info not allowed");
    EXPECT_EQ(call("app:version", {}, caller).error, "app:version not allowed");
  }
}

// Records the facility calls that pass the permission check and answers each with its name.
struct RecordingFacilities : FacilityHost {
  // Gives the command name back as the value, so a test can tell that the answer came from here
  // and was passed on unchanged.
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
  // The command is granted, so the error is about the facilities and not about permission. The
  // refused commands below get a different text.
  EXPECT_EQ(call("updater:check").error, "updater:check is not available on this platform")
      << "a bridge without facilities";
  auto facilities = std::make_shared<RecordingFacilities>();
  bridge.register_facilities(facilities);

  const BridgeOutcome check = call("updater:check", Json::object(), {"main", true, 7});
  EXPECT_TRUE(check.ok) << check.error;
  EXPECT_EQ(check.value, "updater:check");
  ASSERT_EQ(facilities->calls.size(), 1u);
  // The page number must survive the trip through the bridge, because facilities keep what they
  // hold by page.
  EXPECT_EQ(facilities->calls[0].caller.page, 7u);
  for (const char* refused : {"process:exit", "process:restart", "dialog:message", "window:close",
                              "window:set_title", "webview:create_webview_window"}) {
    EXPECT_EQ(call(refused).error, std::string(refused) + " not allowed");
  }
  // A granted command from a page that is not local is stopped as well, so the count below stays
  // at 1.
  EXPECT_EQ(call("app:name", Json::object(), {"main", false, 7}).error, "app:name not allowed");
  EXPECT_EQ(facilities->calls.size(), 1u);

  bridge.page_opened({3, "main", {}});
  bridge.page_closed(3);
  EXPECT_EQ(facilities->opened, std::vector<std::uint64_t>{3});
  EXPECT_EQ(facilities->closed, std::vector<std::uint64_t>{3});
}

}  // namespace
}  // namespace zemko
