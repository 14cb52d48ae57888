#include "launch/launch_arguments.h"

#include <gtest/gtest.h>

namespace zemko::launch {
namespace {

TEST(LaunchArguments, AccountsKindsFamiliesAndToolsAreRead) {
  const auto prepare = prepare_arguments(
      Json::parse(R"({"accountId":42,"kind":"CLOUD_SYNC","family":"anthropic"})"));
  EXPECT_EQ(prepare.account, 42);
  EXPECT_EQ(prepare.kind, AccountKind::cloud_sync);
  EXPECT_EQ(prepare.family, Family::anthropic);
  const auto terminal =
      terminal_arguments(Json::parse(R"({"accountId":9007199254740991,"tool":"codex"})"));
  EXPECT_EQ(terminal.account, 9007199254740991);
  EXPECT_EQ(terminal.tool, Tool::codex);
  const auto relay = hand_over_arguments(Json::parse(
      R"({"user":"17","relayKey":"zrk_abc","serviceUrl":"https://team.example/zemko"})"));
  EXPECT_EQ(relay.user, "17");
  EXPECT_EQ(relay.relay_key, "zrk_abc");
  EXPECT_EQ(relay.service_url, "https://team.example/zemko");
}

TEST(LaunchArguments, WhatIsNotTakenNamesItsKey) {
  const std::string long_key(kRelayKeyLimit + 1, 'k');
  const std::string long_url = "https://team.example/" + std::string(kServiceUrlLimit, 'p');
  struct Case {
    const char* name;
    Json (*read)(const Json&);
    std::string args;
    const char* key;
  };
  const auto prepare = [](const Json& args) { return Json(prepare_arguments(args).account); };
  const auto terminal = [](const Json& args) { return Json(terminal_arguments(args).account); };
  const auto revoke = [](const Json& args) { return Json(account_argument(args)); };
  const auto relay = [](const Json& args) { return Json(hand_over_arguments(args).user); };
  const Case cases[] = {
      {"NoAccount", prepare, R"({"kind":"LOCAL","family":"openai"})", "accountId"},
      {"AccountZero", prepare, R"({"accountId":0,"kind":"LOCAL","family":"openai"})", "accountId"},
      {"AccountNegative", revoke, R"({"accountId":-4})", "accountId"},
      {"AccountTooLarge", revoke, R"({"accountId":9007199254740992})", "accountId"},
      {"AccountHuge", revoke, R"({"accountId":18446744073709551615})", "accountId"},
      {"AccountFraction", revoke, R"({"accountId":1.5})", "accountId"},
      {"AccountText", revoke, R"({"accountId":"7"})", "accountId"},
      {"OtherKind", prepare, R"({"accountId":1,"kind":"SHARED","family":"openai"})", "kind"},
      {"KindNotText", prepare, R"({"accountId":1,"kind":1,"family":"openai"})", "kind"},
      {"OtherFamily", prepare, R"({"accountId":1,"kind":"LOCAL","family":"gemini"})", "family"},
      {"NoFamily", prepare, R"({"accountId":1,"kind":"LOCAL"})", "family"},
      {"OtherTool", terminal, R"({"accountId":1,"tool":"bash -c id"})", "tool"},
      {"NoTool", terminal, R"({"accountId":1})", "tool"},
      {"NoUser", relay, R"({"relayKey":"k","serviceUrl":"http://a"})", "user"},
      {"UserNull", relay, R"({"user":null,"relayKey":"k","serviceUrl":"http://a"})", "user"},
      {"UserTooLong", relay,
       R"({"user":")" + std::string(kUserIdLimit + 1, 'u') +
           R"(","relayKey":"k","serviceUrl":"http://a"})",
       "user"},
      {"KeyEmpty", relay, R"({"user":"1","relayKey":"","serviceUrl":"http://a"})", "relayKey"},
      {"KeyWithSpace", relay, R"({"user":"1","relayKey":"a b","serviceUrl":"http://a"})",
       "relayKey"},
      {"KeyTooLong", relay,
       R"({"user":"1","relayKey":")" + long_key + R"(","serviceUrl":"http://a"})", "relayKey"},
      {"KeyNotAscii", relay, R"({"user":"1","relayKey":"zrk_\u00e9","serviceUrl":"http://a"})",
       "relayKey"},
      {"ServiceNotHttp", relay, R"({"user":"1","relayKey":"k","serviceUrl":"file:///etc"})",
       "serviceUrl"},
      {"ServiceTooLong", relay, R"({"user":"1","relayKey":"k","serviceUrl":")" + long_url + R"("})",
       "serviceUrl"},
  };
  for (const auto& c : cases) {
    try {
      c.read(Json::parse(c.args));
      ADD_FAILURE() << c.name << " was taken";
    } catch (const InvalidLaunchArgument& error) {
      EXPECT_NE(std::string(error.what()).find(c.key), std::string::npos)
          << c.name << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace zemko::launch
