// Who may call which member and invitation endpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support/team.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;

// Sends requests to the service as users of different roles and checks the answers against a table
// of expected errors and against the rights the service itself publishes. The fixture registers
// one team and the owner of a second one, anew for each test. calls() builds the table, and call()
// sends one row with an actor's token, working out the path at that moment so that rows which
// delete something get a target of their own. Two tests run the whole table, the others probe
// endpoints directly.
struct Call {
  std::string label;
  std::string method;
  std::function<std::string()> path;  // may create a fresh target
  json body;
  // Expected error per actor, "" for success: owner, admin, member, outsider.
  std::array<std::string, 4> expected;
};

class AuthorizationTest : public ::testing::Test, protected ServiceFixture {
 protected:
  // Members are initialised in the order they are declared, and add_member needs the owner, so
  // owner has to stay first.
  Account owner = register_owner(client, "boss@example.com");
  Account admin = add_member(client, owner, "admin@example.com", "admin");
  // A second admin, so that rows aimed at an admin never make the acting admin its own target.
  Account other_admin = add_member(client, owner, "admin2@example.com", "admin");
  Account member = add_member(client, owner, "member@example.com");
  Account target = add_member(client, owner, "target@example.com");
  // Owner of another team: calls without a target work on that team and succeed, while calls
  // naming a record of the first team read not_found.
  Account outsider = register_owner(client, "outsider@example.com", "Elsewhere");
  // Shared by fresh_member, fresh_admin and call(), and raised before each use, so no address
  // repeats within a test: a third use after fresh1 and fresh2 gives fresh3 or new3.
  int fresh = 0;

  // Creates the member with the owner's token whoever the acting user is, so a refusal seen later
  // comes from the call under test and not from this preparation.
  std::string fresh_member() {
    const Reply reply = client.send(
        "POST", "/api/v1/sub-users",
        json{{"email", "fresh" + std::to_string(++fresh) + "@example.com"}, {"password", password}},
        owner.token);
    return std::to_string(reply.json["user"]["id"].get<long long>());
  }
  std::string fresh_admin() {
    return std::to_string(
        add_member(client, owner, "fresh" + std::to_string(++fresh) + "@example.com", "admin")
            .id());
  }
  // Each revocation needs its own invitation, otherwise one actor's success would change what the
  // next actor finds.
  std::string fresh_invite() {
    return std::to_string(
        client.send("POST", "/api/v1/team/invites", json{{"role", "member"}}, owner.token)
            .json["id"]
            .get<long long>());
  }

  // The removal and revocation rows capture `this`, so the rows must not outlive the fixture. The
  // status and role rows set what the target already has, which lets all actors share one target.
  std::vector<Call> calls() {
    // The inner lambda copies the path, since the parameter is gone by the time the row is used.
    const auto fixed = [](std::string path) { return [path] { return path; }; };
    const std::string t = std::to_string(target.id());
    const std::string a2 = std::to_string(other_admin.id());
    const std::string o = std::to_string(owner.id());
    const std::string sub = "/api/v1/sub-users/";
    // The role is judged first: a plain member gets sub_forbidden even for the owner or a record
    // it could not change anyway. forbidden is for a role that may do the action in general but
    // not to the owner. An admin therefore gets forbidden for the owner's status, yet
    // sub_forbidden for the owner's role, as admins change no roles at all.
    const std::string sf = "sub_forbidden";
    const std::string nf = "not_found";
    const std::string fb = "forbidden";
    return {
        {"list members",
         "GET",
         fixed("/api/v1/sub-users?page=1&size=20"),
         nullptr,
         {"", "", sf, ""}},
        {"create member", "POST", fixed("/api/v1/sub-users"), nullptr, {"", "", sf, ""}},
        {"batch",
         "POST",
         fixed("/api/v1/sub-users/batch"),
         json{{"items", json::array({{{"display_name", "B"}}})}, {"password_mode", "RANDOM"}},
         {"", "", sf, ""}},
        {"status of a member",
         "POST",
         fixed(sub + t + "/status"),
         json{{"status", "active"}},
         {"", "", sf, nf}},
        {"status of an admin",
         "POST",
         fixed(sub + a2 + "/status"),
         json{{"status", "active"}},
         {"", sf, sf, nf}},
        {"status of the owner",
         "POST",
         fixed(sub + o + "/status"),
         json{{"status", "active"}},
         {fb, fb, sf, nf}},
        {"role of a member",
         "PATCH",
         fixed(sub + t + "/role"),
         json{{"role", "member"}},
         {"", sf, sf, nf}},
        {"role of an admin",
         "PATCH",
         fixed(sub + a2 + "/role"),
         json{{"role", "admin"}},
         {"", sf, sf, nf}},
        {"role of the owner",
         "PATCH",
         fixed(sub + o + "/role"),
         json{{"role", "member"}},
         {fb, sf, sf, nf}},
        {"remove a member",
         "DELETE",
         [this, sub] { return sub + fresh_member(); },
         nullptr,
         {"", "", sf, nf}},
        {"remove an admin",
         "DELETE",
         [this, sub] { return sub + fresh_admin(); },
         nullptr,
         {"", sf, sf, nf}},
        {"remove the owner", "DELETE", fixed(sub + o), nullptr, {fb, fb, sf, nf}},
        {"invite a member",
         "POST",
         fixed("/api/v1/team/invites"),
         json{{"role", "member"}},
         {"", "", sf, ""}},
        {"invite an admin",
         "POST",
         fixed("/api/v1/team/invites"),
         json{{"role", "admin"}},
         {"", sf, sf, ""}},
        {"list invites", "GET", fixed("/api/v1/team/invites"), nullptr, {"", "", sf, ""}},
        {"revoke an invite",
         "DELETE",
         [this] { return "/api/v1/team/invites/" + fresh_invite(); },
         nullptr,
         {"", "", sf, nf}},
        {"role presets", "GET", fixed("/api/v1/team/role-presets"), nullptr, {"", "", "", ""}},
        {"own permissions", "GET", fixed("/api/v1/me/permissions"), nullptr, {"", "", "", ""}},
    };
  }

  // The path function runs once per call, so a removal row creates a new account for every actor,
  // refused or not.
  Reply call(const Call& c, const std::string& token) {
    json body = c.body;
    // Tied to the label in the table: the row carries no body because each request needs an unused
    // address, so renaming the row there without changing this test would send it without a body.
    if (c.label == "create member") {
      body = {{"email", "new" + std::to_string(++fresh) + "@example.com"}, {"password", password}};
    }
    // A null body in the table means that the request is sent with none.
    return client.send(c.method, c.path(), body.is_null() ? std::nullopt : std::optional(body),
                       token);
  }
};

TEST_F(AuthorizationTest, EachRoleGetsExactlyItsRights) {
  // Same order as the columns of Call::expected, because one index reads the actor, its name and
  // its expected error.
  const std::array<const Account*, 4> actors = {&owner, &admin, &member, &outsider};
  const std::array<std::string, 4> names = {"owner", "admin", "member", "outsider"};
  for (const Call& c : calls()) {
    for (std::size_t i = 0; i < actors.size(); ++i) {
      const Reply reply = call(c, actors[i]->token);
      const std::string& expected = c.expected[i];
      if (expected.empty()) {
        EXPECT_TRUE(reply.status >= 200 && reply.status < 300)
            << c.label << " by " << names[i] << ": " << reply.body;
      } else {
        // Both checks are needed: the error code must match, and it must not arrive with a success
        // status.
        EXPECT_EQ(reply.error(), expected) << c.label << " by " << names[i];
        EXPECT_GE(reply.status, 400u);
      }
    }
  }
}

// Each right is compared with the outcome of a real request, so the test fails both when a
// published right does not work and when an action works without being published.
TEST_F(AuthorizationTest, PublishedMatrixAgreesWithWhatEachRoleMayDo) {
  const std::vector<std::pair<std::string, const Account*>> roles = {
      {"owner", &owner}, {"admin", &admin}, {"member", &member}};
  for (const auto& [role, account] : roles) {
    const json matrix = client.get("/api/v1/team/role-presets", account->token).json;
    const json& rights = matrix["roles"][role];
    const auto has = [&rights](const std::string& code) {
      return std::find(rights.begin(), rights.end(), code) != rights.end();
    };
    const bool reads_usage =
        client.get("/api/v1/usage/summary?from=0&to=86400", account->token).status == 200;
    // Beyond agreeing with the matrix, reading usage has to work for all three roles.
    EXPECT_TRUE(reads_usage) << role;
    EXPECT_EQ(has("USAGE_VIEW"), reads_usage) << role;
    const bool lists_members = client.get("/api/v1/sub-users", account->token).status == 200;
    EXPECT_EQ(has("SUB_ACCOUNT_MANAGE"), lists_members) << role;
    // The role is part of the name because a team cannot hold two groups of the same name: owner
    // and admin create "G owner" and "G admin".
    const bool manages_ai_accounts =
        client
            .send("POST", "/api/v1/ai-account-groups", json{{"name", "G " + role}}, account->token)
            .status == 201;
    EXPECT_EQ(has("AI_ACCOUNT_MANAGE"), manages_ai_accounts) << role;
  }
}

// Whether `roles` (a JSON array of role names) holds `role`.
bool lists(const json& roles, const std::string& role) {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

bool succeeded(const Reply& reply) { return reply.status >= 200 && reply.status < 300; }

// Reads each actor's permissions once, then tries every action and compares. The targets are other
// accounts than the acting admin and member, so they remain available after an actor's turn has
// ended with its account deletion.
TEST_F(AuthorizationTest, PublishedActionsAgreeWithWhatEachRoleMayDo) {
  // The owner comes last: its account deletion closes the team.
  const std::vector<std::pair<std::string, const Account*>> actors = {
      {"admin", &admin}, {"member", &member}, {"owner", &owner}};
  // A record of each role to act on, and a role change that leaves it as it is.
  const std::vector<std::pair<std::string, long long>> targets = {
      {"owner", owner.id()}, {"admin", other_admin.id()}, {"member", target.id()}};
  for (const auto& [role, actor] : actors) {
    const Reply answer = client.get("/api/v1/me/permissions", actor->token);
    ASSERT_EQ(answer.status, 200u) << role;
    const json& allowed = answer.json;
    EXPECT_EQ(allowed["role"], role);
    EXPECT_EQ(allowed["manage_members"].get<bool>(),
              succeeded(client.get("/api/v1/sub-users", actor->token)))
        << role;
    for (const auto& [target_role, id] : targets) {
      const std::string path = "/api/v1/sub-users/" + std::to_string(id);
      const bool changes_member = succeeded(
          client.send("POST", path + "/status", json{{"status", "active"}}, actor->token));
      EXPECT_EQ(lists(allowed["change_members"], target_role), changes_member)
          << role << " on " << target_role;
      // An admin is sent "admin" and a member "member", which changes nothing. The owner is sent
      // "member", a change that the table above expects to be refused for everyone.
      const json same_role = {{"role", target_role == "owner" ? "member" : target_role}};
      const bool changes_role =
          succeeded(client.send("PATCH", path + "/role", same_role, actor->token));
      EXPECT_EQ(lists(allowed["change_roles"], target_role), changes_role)
          << role << " on " << target_role;
      // "owner" is tried as an invited role too, so the invitation must fail unless the published
      // list names it.
      const bool invites = succeeded(
          client.send("POST", "/api/v1/team/invites", json{{"role", target_role}}, actor->token));
      EXPECT_EQ(lists(allowed["invite_roles"], target_role), invites)
          << role << " inviting " << target_role;
    }
    const bool manages_ai_accounts = succeeded(client.send(
        "POST", "/api/v1/ai-account-groups", json{{"name", "G " + role}}, actor->token));
    EXPECT_EQ(allowed["manage_ai_accounts"].get<bool>(), manages_ai_accounts) << role;
    EXPECT_EQ(allowed["view_usage"].get<bool>(),
              succeeded(client.get("/api/v1/usage/summary?from=0&to=86400", actor->token)))
        << role;
    EXPECT_EQ(allowed["view_events"].get<bool>(),
              succeeded(client.get("/api/v1/team/events", actor->token)))
        << role;
    // Has to be the last probe of the turn, since a successful deletion removes the account behind
    // the token that the other probes use.
    EXPECT_EQ(allowed["delete_account"].get<bool>(),
              succeeded(client.send("DELETE", "/api/v1/auth", std::nullopt, actor->token)))
        << role;
  }
}

// The same admin token is used before and after the change, which shows that the role is not fixed
// at sign-in.
TEST_F(AuthorizationTest, PublishedActionsFollowARoleChangeAtOnce) {
  const auto invite_roles = [this] {
    return client.get("/api/v1/me/permissions", admin.token).json["invite_roles"];
  };
  EXPECT_EQ(invite_roles(), json::array({"member"}));
  // Asserted rather than expected, because the comparison below means nothing if the role did not
  // change.
  ASSERT_EQ(client
                .send("PATCH", "/api/v1/sub-users/" + std::to_string(admin.id()) + "/role",
                      json{{"role", "member"}}, owner.token)
                .status,
            200u);
  EXPECT_EQ(invite_roles(), json::array());
}

// Both accounts get their tokens while still active, so the test covers sessions that were valid
// once as well as an empty and an invented token.
TEST_F(AuthorizationTest, NoTokenDisabledAndRemovedUsersAreRefusedEverywhere) {
  const Account disabled = add_member(client, owner, "disabled@example.com");
  const Account removed = add_member(client, owner, "removed@example.com");
  ASSERT_EQ(client
                .send("POST", "/api/v1/sub-users/" + std::to_string(disabled.id()) + "/status",
                      json{{"status", "disabled"}}, owner.token)
                .status,
            200u);
  ASSERT_EQ(client
                .send("DELETE", "/api/v1/sub-users/" + std::to_string(removed.id()), std::nullopt,
                      owner.token)
                .status,
            200u);
  for (const Call& c : calls()) {
    for (const std::string& token : std::vector<std::string>{
             std::string(), std::string("made-up-token"), disabled.token, removed.token}) {
      // The row's expected errors are not consulted: even endpoints open to every role must answer
      // 401 here. Fresh targets are still created, as that uses the owner's token.
      const Reply reply = call(c, token);
      EXPECT_EQ(reply.status, 401u) << c.label;
      EXPECT_EQ(reply.error(), "unauthorized") << c.label;
    }
  }
}

TEST_F(AuthorizationTest, ListsNeverShowAnotherTeam) {
  const json members =
      client.get("/api/v1/sub-users?page=1&size=100", outsider.token).json["items"];
  // The first team has five accounts by now, so a list that ignored the team would hold six.
  // Stopping here on a mismatch also keeps members[0] from being read in an empty list.
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0]["email"], "outsider@example.com");
  EXPECT_TRUE(client.get("/api/v1/team/invites", outsider.token).json["items"].empty());
}

}  // namespace
}  // namespace zemko::test
