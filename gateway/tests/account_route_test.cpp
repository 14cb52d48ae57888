#include "account_route.h"

#include <gtest/gtest.h>

namespace zemko::gateway {
namespace {

TEST(AccountTarget, BothFamiliesBelowAnAccountIdAndNothingElse) {
  struct Case {
    std::string target;
    std::optional<std::int64_t> account;
    ApiFormat format = ApiFormat::openai;
    std::string rest = {};
  };
  const Case cases[] = {
      {"/accounts/7/openai/v1/chat/completions", 7, ApiFormat::openai, "/v1/chat/completions"},
      {"/accounts/7/openai/v1/responses?stream=true", 7, ApiFormat::openai,
       "/v1/responses?stream=true"},
      {"/accounts/12/anthropic/v1/messages", 12, ApiFormat::anthropic, "/v1/messages"},
      {"/accounts/12/anthropic", 12, ApiFormat::anthropic, ""},
      {"/accounts/12/anthropic?beta=true", 12, ApiFormat::anthropic, "?beta=true"},
      {"/accounts/7/openaix/v1", std::nullopt},
      {"/accounts/7/gemini/v1", std::nullopt},
      {"/accounts/7", std::nullopt},
      {"/accounts//openai/v1", std::nullopt},
      {"/accounts/0/openai/v1", std::nullopt},
      {"/accounts/07/openai/v1", std::nullopt},
      {"/accounts/x/openai/v1", std::nullopt},
      {"/accounts/9007199254740992/openai/v1", std::nullopt},
      {"/Accounts/7/openai/v1", std::nullopt},
      {"/openai/v1/chat/completions", std::nullopt},
  };
  for (const auto& c : cases) {
    auto target = account_target(c.target);
    ASSERT_EQ(target.has_value(), c.account.has_value()) << c.target;
    if (!target) continue;
    EXPECT_EQ(target->account, *c.account) << c.target;
    EXPECT_EQ(target->format, c.format) << c.target;
    EXPECT_EQ(target->rest, c.rest) << c.target;
  }
}

class AccountRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_key_ = keys_.issue(kCloud, AccountKind::cloud_sync, 0)->secret;
    local_key_ = keys_.issue(kLocal, AccountKind::local, 0)->secret;
  }

  void hand_over() {
    keys_.hand_over(
        {"zrk_member", *parse_upstream("https://team.example/base"), "https://team.example/base"});
  }

  std::variant<ProxyRoute, Refusal> route(
      const std::string& target, const std::vector<std::pair<std::string, std::string>>& fields) {
    Request request(http::verb::post, target, 11);
    for (const auto& [name, value] : fields) request.set(name, value);
    return account_route(request, *account_target(target), keys_, upstreams_);
  }

  static constexpr std::int64_t kCloud = 7;
  static constexpr std::int64_t kLocal = 8;
  AccountKeys keys_;
  Upstreams upstreams_{*parse_upstream("https://openai.example/v0"),
                       *parse_upstream("https://anthropic.example")};
  std::string cloud_key_;
  std::string local_key_;
};

TEST_F(AccountRoute, WithoutOneOfTheAccountsKeysNothingGoesOn) {
  hand_over();
  const std::vector<std::pair<std::string, std::string>> cases[] = {
      {},
      {{"Authorization", "Bearer zlk_guess"}},
      {{"Authorization", "Bearer " + local_key_}},  // another account's key
      {{"Authorization", cloud_key_}},              // no scheme
      {{"Authorization", "Basic " + cloud_key_}},
      {{"x-api-key", "Bearer " + cloud_key_}},
      {{"Authorization", "Bearer zrk_member"}},  // the relay key itself
  };
  for (const auto& fields : cases) {
    auto routed = route("/accounts/7/openai/v1/chat/completions", fields);
    auto* refused = std::get_if<Refusal>(&routed);
    ASSERT_NE(refused, nullptr) << (fields.empty() ? "" : fields[0].second);
    EXPECT_EQ(refused->status, http::status::unauthorized);
    EXPECT_STREQ(refused->code, "unauthorized");
  }
}

TEST_F(AccountRoute, ACloudAccountGoesToTheRelayWithTheRelayKeyInPlaceOfTheTools) {
  hand_over();
  for (const auto& fields : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"Authorization", "Bearer " + cloud_key_}},
           {{"x-api-key", cloud_key_}, {"Authorization", "Bearer sk-own"}}}) {
    auto routed = route("/accounts/7/anthropic/v1/messages?beta=true", fields);
    auto* proxied = std::get_if<ProxyRoute>(&routed);
    ASSERT_NE(proxied, nullptr);
    EXPECT_EQ(proxied->upstream.origin(), parse_upstream("https://team.example")->origin());
    EXPECT_EQ(proxied->target, "/base/relay/v1/accounts/7/anthropic/v1/messages?beta=true");
    EXPECT_EQ(proxied->authorization, "Bearer zrk_member");
    EXPECT_EQ(proxied->dropped_fields, (std::vector<std::string>{"Authorization", "x-api-key"}));
    EXPECT_FALSE(proxied->metered);
  }
}

TEST_F(AccountRoute, ACloudAccountWithoutAHandOverIsSignedOut) {
  auto refused = std::get<Refusal>(
      route("/accounts/7/openai/v1/responses", {{"Authorization", "Bearer " + cloud_key_}}));
  EXPECT_EQ(refused.status, http::status::unauthorized);
  EXPECT_STREQ(refused.code, "signed_out");
}

TEST_F(AccountRoute, ALocalAccountGoesToTheProviderWithTheToolsOwnCredential) {
  struct Case {
    std::string target;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string upstream_target;
    std::vector<std::string> dropped;
  };
  const Case cases[] = {
      {"/accounts/8/openai/v1/chat/completions",
       {{"Authorization", "Bearer sk-own"}, {"x-api-key", local_key_}},
       "/v0/v1/chat/completions",
       {"x-api-key"}},
      {"/accounts/8/anthropic/v1/messages",
       {{"Authorization", "Bearer " + local_key_}, {"x-api-key", "sk-ant-own"}},
       "/v1/messages",
       {"Authorization"}},
      {"/accounts/8/anthropic", {{"x-api-key", local_key_}}, "/", {"x-api-key"}},
  };
  for (const auto& c : cases) {
    auto routed = route(c.target, c.fields);
    auto* proxied = std::get_if<ProxyRoute>(&routed);
    ASSERT_NE(proxied, nullptr) << c.target;
    EXPECT_EQ(proxied->target, c.upstream_target);
    EXPECT_EQ(proxied->dropped_fields, c.dropped) << c.target;
    EXPECT_TRUE(proxied->authorization.empty());
    EXPECT_TRUE(proxied->metered);
    EXPECT_EQ(proxied->ai_account_id, kLocal);
  }
}

TEST_F(AccountRoute, DotSegmentsNeverLeaveTheAccountsRoute) {
  hand_over();
  for (std::string rest :
       {"/v1/../../../api/v1/auth/me", "/v1/%2e%2E/x", "/./v1/messages", "/v1/%2e", "/.."}) {
    auto routed = route("/accounts/7/openai" + rest, {{"Authorization", "Bearer " + cloud_key_}});
    auto* refused = std::get_if<Refusal>(&routed);
    ASSERT_NE(refused, nullptr) << rest;
    EXPECT_EQ(refused->status, http::status::not_found) << rest;
  }
  // Dots inside a segment, or in the query, are a name like any other.
  auto routed = route("/accounts/7/openai/v1/models/gpt-4.1?a=../x", {{"x-api-key", cloud_key_}});
  EXPECT_TRUE(std::holds_alternative<ProxyRoute>(routed));
}

}  // namespace
}  // namespace zemko::gateway
