// Relay keys: a member's own keys for relay calls, and who shares an AI account.
#include <gtest/gtest.h>

#include "support/ai_accounts.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;

// Turns a numeric id into text for a path or query. The record must have an "id": reading a
// missing key from a const json object is undefined.
std::string id_of(const json& record) { return std::to_string(record["id"].get<long long>()); }

// The check every relay call starts with, answered by `client`'s instance.
Reply check(const HttpClient& client, const std::string& key) {
  // The key travels in the Authorization header and the body stays empty. A refusal comes back as
  // a reply, so tests can compare its status and error.
  return client.raw("POST", "/relay/v1/key-check", "", {{"Authorization", "Bearer " + key}});
}

class RelayKeysTest : public ::testing::Test {
 protected:
  // The order of these members matters. Each initialiser uses the ones above it: directory,
  // services, clients, then accounts. They are destroyed in reverse, so both services are gone
  // before their directory.
  TempDir dir;
  // Two instances on one database: a refusal holds on both at once.
  ServiceProcess first{dir.path()};
  ServiceProcess second{dir.path()};
  HttpClient client{first.port()};
  // Tests create keys through `client` and mostly check them through `other`, so a key known just
  // to the memory of the instance that made it would be refused.
  HttpClient other{second.port()};
  Account owner = register_owner(client, "owner@example.com");
  Account member = add_member(client, owner, "member@example.com");

  // Returns the reply unchecked, because some tests expect the creation to be refused.
  Reply create(const Account& actor, const std::string& name) {
    return client.send("POST", "/api/v1/relay-keys", json{{"name", name}}, actor.token);
  }
  json listed(const Account& actor) {
    return client.get("/api/v1/relay-keys", actor.token).json["items"];
  }
};

TEST_F(RelayKeysTest, ShownOnceListedWithoutItAndOnlyForRelayCalls) {
  const Reply created = create(member, "laptop gateway");
  ASSERT_EQ(created.status, 201u) << created.body;
  const std::string key = created.json["key"];
  EXPECT_TRUE(key.starts_with("zrk_"));
  EXPECT_EQ(created.json["relayKey"]["name"], "laptop gateway");
  // Null until the key is first used. The check below goes to the other instance and fills it in.
  EXPECT_EQ(created.json["relayKey"]["lastUsedAt"], nullptr);

  const Reply checked = check(other, key);
  ASSERT_EQ(checked.status, 200u) << checked.body;
  EXPECT_EQ(checked.json["userId"], member.id());

  const json keys = listed(member);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0]["id"], created.json["relayKey"]["id"]);
  // The second instance recorded the use and the first one reports it, so the time is shared
  // through the database.
  EXPECT_NE(keys[0]["lastUsedAt"], nullptr);
  // Searches the raw body, so the key would be found under whatever field name it appeared.
  EXPECT_EQ(client.get("/api/v1/relay-keys", member.token).body.find(key), std::string::npos);
  EXPECT_TRUE(listed(owner).empty()) << "keys are personal";

  // Not a session token: the API refuses it.
  for (const std::string target :
       {"/api/v1/ai-accounts", "/api/v1/relay-keys", "/api/v1/usage/records?from=0&to=1"}) {
    EXPECT_EQ(client.get(target, key).error(), "unauthorized") << target;
  }
  // The reverse case: the member's session token, valid for the API, does not pass as a relay key.
  EXPECT_EQ(check(client, member.token).error(), "unauthorized") << "a session is no relay key";
}

TEST_F(RelayKeysTest, RevokedAtOnceOnEveryInstance) {
  const Reply created = create(member, "server");
  const std::string key = created.json["key"];
  // Makes the second instance accept the key once before it is revoked. If it remembered that
  // answer, the check after the revocation would expose it.
  ASSERT_EQ(check(other, key).status, 200u);
  // Even the team's owner gets the answer for a key that does not exist, and the key stays in
  // place for the member's own request below.
  EXPECT_EQ(client
                .send("DELETE", "/api/v1/relay-keys/" + id_of(created.json["relayKey"]),
                      std::nullopt, owner.token)
                .error(),
            "not_found")
      << "only its member revokes a key";
  ASSERT_EQ(client
                .send("DELETE", "/api/v1/relay-keys/" + id_of(created.json["relayKey"]),
                      std::nullopt, member.token)
                .status,
            200u);
  // Checked with no pause after the deletion, first on the instance that did not handle it.
  EXPECT_EQ(check(other, key).status, 401u);
  EXPECT_EQ(check(client, key).status, 401u);
  EXPECT_TRUE(listed(member).empty());
}

TEST_F(RelayKeysTest, DisablingOrRemovingTheMemberRevokesItsKeys) {
  const Account removed = add_member(client, owner, "removed@example.com");
  const std::string disabled_key = create(member, "a").json["key"];
  const std::string removed_key = create(removed, "b").json["key"];
  // Both keys must work first, or the refusals below would prove nothing.
  ASSERT_EQ(check(other, disabled_key).status, 200u);
  ASSERT_EQ(check(other, removed_key).status, 200u);

  client.send("POST", "/api/v1/sub-users/" + std::to_string(member.id()) + "/status",
              json{{"status", "disabled"}}, owner.token);
  client.send("DELETE", "/api/v1/sub-users/" + std::to_string(removed.id()), std::nullopt,
              owner.token);
  EXPECT_EQ(check(other, disabled_key).status, 401u);
  EXPECT_EQ(check(other, removed_key).status, 401u);

  // Enabled again, the member starts without keys.
  client.send("POST", "/api/v1/sub-users/" + std::to_string(member.id()) + "/status",
              json{{"status", "active"}}, owner.token);
  // The old key stays refused, so disabling revokes keys for good instead of suspending them.
  EXPECT_EQ(check(other, disabled_key).status, 401u);
  // Signs in afresh, so the listing does not depend on a session from before the member was
  // disabled.
  EXPECT_TRUE(listed(sign_in(client, "member@example.com")).empty());
}

TEST_F(RelayKeysTest, NamesAndCountAreBounded) {
  // A name of blanks alone counts as missing, while one that is too long is invalid.
  EXPECT_EQ(create(member, "   ").error(), "missing_param");
  EXPECT_EQ(create(member, std::string(65, 'n')).error(), "invalid_request");
  // The two refused names above use up no places: k0 to k19 still all succeed, and the 21st key
  // gets 409.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(create(member, "k" + std::to_string(i)).status, 201u);
  const Reply over = create(member, "one more");
  EXPECT_EQ(over.status, 409u);
  EXPECT_EQ(over.error(), "relay_key_limit_reached");
}

TEST_F(RelayKeysTest, MembersSeeWhoSharesTheirAccounts) {
  const Account peer = add_member(client, owner, "peer@example.com");
  const Account stranger = add_member(client, owner, "stranger@example.com");
  const json shared = create_account(client, owner.token, account_body("Shared"));
  const json apart = create_account(client, owner.token, account_body("Apart"));
  // Binds one user to one account as the owner. The member and the peer end up on one account, the
  // stranger alone on the other.
  const auto bind = [&](const json& account, const Account& user) {
    client.send("POST", "/api/v1/user-ai-account-binds",
                json{{"aiAccountId", account["id"]}, {"userId", user.id()}}, owner.token);
  };
  bind(shared, member);
  bind(shared, peer);
  bind(apart, stranger);
  // Asked without a filter, so the service itself decides which bindings a member may see.
  const json items =
      client.get("/api/v1/user-ai-account-binds?page=1&size=100", member.token).json["items"];
  std::vector<std::string> emails;
  for (const json& item : items) emails.push_back(item["userEmail"]);
  // Compares order as well as content. The peer appears because the account is shared, and the
  // stranger must not.
  EXPECT_EQ(emails, (std::vector<std::string>{"member@example.com", "peer@example.com"}));
  // Naming the other account in the filter does not widen the view: the member gets a total of 0.
  EXPECT_EQ(
      client
          .get("/api/v1/user-ai-account-binds?aiAccountId=" + id_of(apart) + "&page=1&size=100",
               member.token)
          .json["total"],
      0);
}

}  // namespace
}  // namespace zemko::test
