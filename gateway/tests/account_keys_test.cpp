#include "account_keys.h"

#include <gtest/gtest.h>

#include <set>

namespace zemko::gateway {
namespace {

TEST(ParseAccountId, DecimalIdsFromOneToTheLargestExactInteger) {
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {"1", 1},
      {"42", 42},
      {"9007199254740991", 9007199254740991},
      {"9007199254740992", std::nullopt},
      {"99999999999999999", std::nullopt},
      {"0", std::nullopt},
      {"007", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
      {"12a", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(parse_account_id(text), id) << text;
}

TEST(AccountKeys, AnIssuedKeyOpensItsAccountOnly) {
  AccountKeys keys;
  auto issued = keys.issue(5, AccountKind::cloud_sync, 1'700'000'000);
  ASSERT_TRUE(issued);
  EXPECT_TRUE(issued->secret.starts_with("zlk_"));
  EXPECT_EQ(issued->secret.size(), 4u + 64u);
  EXPECT_EQ(issued->view.account, 5);
  EXPECT_EQ(issued->view.created_at, 1'700'000'000);

  EXPECT_EQ(keys.kind_for(5, issued->secret), AccountKind::cloud_sync);
  EXPECT_EQ(keys.kind_for(6, issued->secret), std::nullopt);
  EXPECT_EQ(keys.kind_for(5, issued->secret.substr(1)), std::nullopt);
  EXPECT_EQ(keys.kind_for(5, issued->secret + "0"), std::nullopt);
  EXPECT_EQ(keys.kind_for(5, ""), std::nullopt);
}

TEST(AccountKeys, KeysAreFreshAndListedWithoutTheirSecret) {
  AccountKeys keys;
  std::set<std::string> secrets;
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    auto issued = keys.issue(9, AccountKind::local, i);
    secrets.insert(issued->secret);
    ids.insert(issued->view.id);
  }
  EXPECT_EQ(secrets.size(), 3u);
  EXPECT_EQ(ids.size(), 3u);
  auto listed = keys.list(9);
  ASSERT_EQ(listed.size(), 3u);
  for (const auto& key : listed) EXPECT_TRUE(ids.contains(key.id));
  EXPECT_TRUE(keys.list(10).empty());
}

TEST(AccountKeys, TheKindIsTheAccountsAsTheHostLastSaidIt) {
  AccountKeys keys;
  auto first = keys.issue(3, AccountKind::local, 0);
  keys.issue(3, AccountKind::cloud_sync, 0);
  EXPECT_EQ(keys.kind_for(3, first->secret), AccountKind::cloud_sync);
  for (const auto& key : keys.list(3)) EXPECT_EQ(key.kind, AccountKind::cloud_sync);
}

TEST(AccountKeys, ARevokedKeyOpensNothing) {
  AccountKeys keys;
  auto kept = keys.issue(4, AccountKind::local, 0);
  auto revoked = keys.issue(4, AccountKind::local, 0);
  EXPECT_FALSE(keys.revoke(5, revoked->view.id));
  EXPECT_FALSE(keys.revoke(4, "0000000000000000"));
  EXPECT_TRUE(keys.revoke(4, revoked->view.id));
  EXPECT_FALSE(keys.revoke(4, revoked->view.id));
  EXPECT_EQ(keys.kind_for(4, revoked->secret), std::nullopt);
  EXPECT_EQ(keys.kind_for(4, kept->secret), AccountKind::local);
  EXPECT_EQ(keys.list(4).size(), 1u);
}

TEST(AccountKeys, KeysPerAccountAndAccountsAreBounded) {
  AccountKeys keys;
  for (std::size_t i = 0; i < AccountKeys::kKeysPerAccount; ++i)
    ASSERT_TRUE(keys.issue(1, AccountKind::local, 0));
  EXPECT_FALSE(keys.issue(1, AccountKind::local, 0));
  for (std::size_t i = 2; i <= AccountKeys::kAccounts; ++i)
    ASSERT_TRUE(keys.issue(static_cast<std::int64_t>(i), AccountKind::local, 0));
  EXPECT_FALSE(keys.issue(100'000, AccountKind::local, 0));
  // An account that holds keys may still get one more.
  keys.revoke(1, keys.list(1).front().id);
  EXPECT_TRUE(keys.issue(1, AccountKind::local, 0));
}

TEST(AccountKeys, TakingTheRelayKeyBackEndsEveryLocalKey) {
  AccountKeys keys;
  auto issued = keys.issue(8, AccountKind::cloud_sync, 0);
  keys.hand_over({"zrk_relay", *provider_calls::parse_upstream("http://127.0.0.1:1"), "x"});
  ASSERT_TRUE(keys.relay());
  keys.take_back();
  EXPECT_FALSE(keys.relay());
  EXPECT_EQ(keys.kind_for(8, issued->secret), std::nullopt);
  EXPECT_TRUE(keys.list(8).empty());
}

TEST(AccountKeys, AnotherRelayKeyEndsEveryLocalKeyAndTheSameOneKeepsThem) {
  AccountKeys keys;
  const auto service = *provider_calls::parse_upstream("http://127.0.0.1:1");
  auto before = keys.issue(8, AccountKind::cloud_sync, 0);
  keys.hand_over({"zrk_alice", service, "x"});
  EXPECT_EQ(keys.kind_for(8, before->secret), AccountKind::cloud_sync);
  keys.hand_over({"zrk_alice", service, "y"});
  EXPECT_EQ(keys.kind_for(8, before->secret), AccountKind::cloud_sync);
  EXPECT_EQ(keys.relay()->service_url, "y");
  keys.hand_over({"zrk_bob", service, "y"});
  EXPECT_EQ(keys.kind_for(8, before->secret), std::nullopt);
  EXPECT_EQ(keys.relay()->relay_key, "zrk_bob");
}

TEST(AccountKind, NamesBothWays) {
  for (auto kind : {AccountKind::cloud_sync, AccountKind::local})
    EXPECT_EQ(account_kind_from(account_kind_name(kind)), kind);
  EXPECT_EQ(account_kind_from("cloud_sync"), std::nullopt);
  EXPECT_EQ(account_kind_from(""), std::nullopt);
}

}  // namespace
}  // namespace zemko::gateway
