// The team event log: each change leaves its event, a refused change none; paging, exports,
// rights and retention.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "support/ai_accounts.hpp"
#include "support/test_database.hpp"
#include "support/wire.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;

const std::string openai_key = "sk-test-9f8e7d6c5b4a39281706f5e4d3c2b1a0";
const std::string other_key = "sk-test-0a1b2c3d4e5f60718293a4b5c6d7e8f9";

// The id goes into paths and queries as decimal text. It has to be a JSON number: get throws on
// null, which is what a record not yet filled by an earlier request holds.
std::string id_of(const json& record) { return std::to_string(record["id"].get<long long>()); }

json cloud_account(const std::string& name) {
  return account_body(name, {{"usageScope", "CLOUD_SYNC"}, {"aiType", "codex"}});
}

json key_body(const std::string& secret) { return {{"kind", "API_KEY"}, {"secret", secret}}; }

// The base holding the service and its client is built before the members below, and the members
// in the order written, so the owner exists when the admin and the member join its team. Tests
// note newest_event() before they act and look past it, so events left by this set-up do not
// count.
class EventsTest : public ::testing::Test, protected ServiceFixture {
 protected:
  Account owner = register_owner(client, "owner@example.com");
  Account admin = add_member(client, owner, "admin@example.com", "admin");
  Account member = add_member(client, owner, "member@example.com");
  // Every answer received, to be searched for secrets.
  std::string answers;

  Reply call(const std::string& method, const std::string& target, const std::optional<json>& body,
             const Account& actor) {
    Reply reply = client.send(method, target, body, actor.token);
    answers += reply.body;
    return reply;
  }
  // The team's events newer than `after`, oldest first.
  std::vector<json> events_after(long long after, const std::string& filter = "") {
    // One page of up to 200 events is read, newest first. Putting each at the front of the vector
    // turns the order round, so back() is the newest. An event beyond that page is not seen here,
    // so a step under test has to leave fewer than 200.
    const Reply reply = client.get("/api/v1/team/events?limit=200" + filter, owner.token);
    EXPECT_EQ(reply.status, 200u) << reply.body;
    std::vector<json> found;
    for (const json& event : reply.json["items"]) {
      if (event["id"].get<long long>() > after) found.insert(found.begin(), event);
    }
    return found;
  }
  long long newest_event() {
    // The id of the event the list puts first, or 0 for an empty log, after which events_after(0)
    // returns whatever the page holds.
    const std::vector<json> all = events_after(0);
    return all.empty() ? 0 : all.back()["id"].get<long long>();
  }
};

// `count` events of the owner's team written straight into the database (the API would take
// minutes), the i-th of them (from 1) at the time `time_of_i`, an SQL expression of i.
void load_events(const std::filesystem::path& dir, const Account& owner, int count,
                 const std::string& time_of_i) {
  const std::string team = std::to_string(owner.user["team_id"].get<long long>());
  // The recursive query counts i from 1 to count and inserts one row for each. Its first row comes
  // before the limit is tested, so a count of 0 would still insert one. The time expression is
  // pasted in twice, which makes both time columns equal, as in an event that occurred once. The
  // actor id is NULL and the label is 'g', which tells these rows from events made through the
  // API.
  execute_sql(dir,
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(count) +
                  ") INSERT INTO events (team_id, occurred_at, last_occurred_at, occurrences, "
                  "actor_id, actor_name, action, target_kind, target_id, target_label, changes, "
                  "reason, client_address, request_id) SELECT " +
                  team + ", " + time_of_i + ", " + time_of_i +
                  ", 1, NULL, 'loader', 'group_created', 'group', i, 'g', '[]', '', '', '' FROM n");
}

// The span of an hour each side of now, as export parameters.
std::string this_hour() {
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  // The two-hour span takes in the events a test has just made, even when the clock moves on
  // between the request and the export, and leaves out rows loaded with times long past.
  return "&from=" + std::to_string(now - 3600) + "&to=" + std::to_string(now + 3600);
}

// Strings keep their JSON quotes, so a missing value gives null while the string null would give
// "null", and the number 5000 differs from the text "5000".
std::string field_text(const json& value) { return value.is_null() ? "null" : value.dump(); }

// "field:old>new" for each changed field, in order.
std::vector<std::string> changes_of(const json& event) {
  std::vector<std::string> changes;
  for (const json& change : event["changes"]) {
    // A status change from active to disabled becomes status:"active">"disabled", the form the
    // step table spells out in raw strings.
    changes.push_back(change["field"].get<std::string>() + ":" + field_text(change["old"]) + ">" +
                      field_text(change["new"]));
  }
  return changes;
}

// One row of the table below: act sends the requests, and the other fields say what the last event
// it leaves must hold. An empty subject stands for a JSON null in the event, and an empty changes
// list means that no entry is looked for.
struct Step {
  std::string name;
  std::function<void()> act;
  std::string action;
  std::string actor;  // the actor's name: the display name, else the address
  std::string target_kind;
  std::string target_label;
  std::vector<std::string> changes;  // expected entries, each "field:old>new"
  std::string subject;               // the member granted or refused access, if any
  std::size_t events = 1;            // all the step's events; the last is looked at
};

// The steps form one story and run in the order written. Later ones use records made by earlier
// ones: the disabled member is the one just created, and the purged account is the one renamed and
// trashed before. A step moved or taken out can therefore break those after it.
TEST_F(EventsTest, EachActionLeavesExactlyItsEvent) {
  json created_member;
  json invite;
  json account;
  json group;
  json bind;
  json relay_key;
  std::string session;
  const std::string accounts = "/api/v1/ai-accounts/";
  // The paths are functions because the table is built before any step has run. At that time
  // account and created_member are still null, and id_of would throw. The steps capture these
  // variables by reference and so read them once the earlier steps have filled them.
  const auto account_path = [&] { return accounts + id_of(account); };
  const auto member_path = [&] { return "/api/v1/sub-users/" + id_of(created_member); };
  const std::vector<Step> steps = {
      {"member created",
       [&] {
         created_member = call("POST", "/api/v1/sub-users",
                               json{{"email", "carol@example.com"}, {"password", password}}, owner)
                              .json["user"];
       },
       "member_created",
       "Owner owner@example.com",
       "member",
       "carol@example.com",
       {},
       ""},
      {"member disabled",
       [&] {
         call("POST", member_path() + "/status", json{{"status", "disabled"}}, admin);
       },
       "member_disabled",
       "admin@example.com",
       "member",
       "carol@example.com",
       {R"(status:"active">"disabled")"},
       ""},
      {"member enabled",
       [&] {
         call("POST", member_path() + "/status", json{{"status", "active"}}, owner);
       },
       "member_enabled",
       "Owner owner@example.com",
       "member",
       "carol@example.com",
       {R"(status:"disabled">"active")"},
       ""},
      {"role changed",
       [&] {
         call("PATCH", member_path() + "/role", json{{"role", "admin"}}, owner);
       },
       "member_role_changed",
       "Owner owner@example.com",
       "member",
       "carol@example.com",
       {R"(role:"member">"admin")"},
       ""},
      {"member removed",
       [&] { call("DELETE", member_path(), std::nullopt, owner); },
       "member_removed",
       "Owner owner@example.com",
       "member",
       "carol@example.com",
       {},
       ""},
      {"invitation created",
       [&] {
         invite = call("POST", "/api/v1/team/invites", json{{"role", "member"}}, admin).json;
       },
       "invite_created",
       "admin@example.com",
       "invite",
       "member",
       {},
       ""},
      {"invitation revoked",
       [&] { call("DELETE", "/api/v1/team/invites/" + id_of(invite), std::nullopt, admin); },
       "invite_revoked",
       "admin@example.com",
       "invite",
       "member",
       {},
       ""},
      {"invitation used",
       [&] {
         // This step leaves two events: the owner's creation of the invitation, then its use. The
         // registration is sent without a token, and the new member is both the actor and the
         // subject of the second event, the one looked at.
         const json fresh =
             call("POST", "/api/v1/team/invites", json{{"role", "member"}}, owner).json;
         const Reply used = client.send("POST", "/api/v1/auth/register",
                                        json{{"email", "dave@example.com"},
                                             {"password", password},
                                             {"invite_code", fresh["short_code"]}});
         answers += used.body;
       },
       "invite_used",
       "dave@example.com",
       "invite",
       "member",
       {},
       "dave@example.com",
       2},
      {"AI account created",
       [&] {
         account = call("POST", accounts, cloud_account("Production key"), owner).json["aiAccount"];
       },
       "ai_account_created",
       "Owner owner@example.com",
       "ai_account",
       "Production key",
       {R"(name:null>"Production key")"},
       ""},
      {"AI account changed",
       [&] {
         // The update must carry the revision of the account it was based on. The answer replaces
         // account, so later steps have the current record. The event's label is the name before
         // the change, Production key, and the new name appears in the changes.
         json body = cloud_account("Prod key");
         body["expectedRevision"] = account["revision"];
         account = call("PUT", account_path(), body, admin).json["aiAccount"];
       },
       "ai_account_changed",
       "admin@example.com",
       "ai_account",
       "Production key",
       {R"(name:"Production key">"Prod key")"},
       ""},
      {"AI account pinned",
       [&] {
         call("POST", account_path() + "/pin", json{{"pinned", true}}, owner);
       },
       "ai_account_pinned",
       "Owner owner@example.com",
       "ai_account",
       "Prod key",
       {},
       ""},
      {"group created",
       [&] {
         group = call("POST", "/api/v1/ai-account-groups", json{{"name", "Team A"}}, owner)
                     .json["group"];
       },
       "group_created",
       "Owner owner@example.com",
       "group",
       "Team A",
       {},
       ""},
      {"AI account moved",
       [&] {
         // Moving the account counts as a change of the account, with the group given by name and
         // not by id. The account is still in the group when that is deleted two steps on, and the
         // deletion must leave one event, with none for the account.
         call("PUT", account_path() + "/group", json{{"groupId", group["id"]}}, owner);
       },
       "ai_account_changed",
       "Owner owner@example.com",
       "ai_account",
       "Prod key",
       {R"(group:null>"Team A")"},
       ""},
      {"group renamed",
       [&] {
         // The revision is the one from the group's creation, so the move in the step before must
         // not have raised it. As with accounts, the event carries the old name as its label.
         call("PUT", "/api/v1/ai-account-groups/" + id_of(group),
              json{{"name", "Team B"}, {"expectedRevision", group["revision"]}}, owner);
       },
       "group_renamed",
       "Owner owner@example.com",
       "group",
       "Team A",
       {R"(name:"Team A">"Team B")"},
       ""},
      {"group deleted",
       [&] { call("DELETE", "/api/v1/ai-account-groups/" + id_of(group), std::nullopt, owner); },
       "group_deleted",
       "Owner owner@example.com",
       "group",
       "Team B",
       {},
       ""},
      {"access granted",
       [&] {
         // The bind is kept for the revoke step. Between the two the member launches the account,
         // while access to it still stands. The subject of the event is the member who gains
         // access, and its target is the account.
         bind = call("POST", "/api/v1/user-ai-account-binds",
                     json{{"aiAccountId", account["id"]}, {"userId", member.id()}}, admin)
                    .json["bind"];
       },
       "access_granted",
       "admin@example.com",
       "ai_account",
       "Prod key",
       {},
       "member@example.com"},
      {"AI account launched",
       [&] { call("POST", account_path() + "/launch", std::nullopt, member); },
       "ai_account_launched",
       "member@example.com",
       "ai_account",
       "Prod key",
       {},
       ""},
      {"access revoked",
       [&] { call("DELETE", "/api/v1/user-ai-account-binds/" + id_of(bind), std::nullopt, owner); },
       "access_revoked",
       "Owner owner@example.com",
       "ai_account",
       "Prod key",
       {},
       "member@example.com"},
      {"credential set",
       [&] { call("PUT", account_path() + "/credential", key_body(openai_key), owner); },
       "credential_set",
       "Owner owner@example.com",
       "ai_account",
       "Prod key",
       {R"(kind:null>"API_KEY")"},
       ""},
      {"credential replaced",
       [&] { call("PUT", account_path() + "/credential", key_body(other_key), owner); },
       "credential_replaced",
       "Owner owner@example.com",
       "ai_account",
       "Prod key",
       {},
       ""},
      {"credential removed",
       [&] { call("DELETE", account_path() + "/credential", std::nullopt, admin); },
       "credential_removed",
       "admin@example.com",
       "ai_account",
       "Prod key",
       {R"(kind:"API_KEY">null)"},
       ""},
      {"account budget set",
       [&] { call("PUT", account_path() + "/budget", json{{"monthlyTokens", 5000}}, admin); },
       "budget_changed",
       "admin@example.com",
       "ai_account",
       "Prod key",
       {"monthly_token_budget:null>\"5000\""},
       ""},
      {"member budget set, set to the same again (no event), then cleared",
       [&] {
         // Three calls, two events: null to 100 is a change, 100 to 100 is none, and 100 to null
         // is the change looked at. The request sends a number, but the event holds the old budget
         // as the text "100".
         const std::string path = "/api/v1/sub-users/" + std::to_string(member.id()) + "/budget";
         call("PUT", path, json{{"monthlyTokens", 100}}, owner);
         call("PUT", path, json{{"monthlyTokens", 100}}, owner);
         call("PUT", path, json{{"monthlyTokens", nullptr}}, owner);
       },
       "budget_changed",
       "Owner owner@example.com",
       "member",
       "member@example.com",
       {"monthly_token_budget:\"100\">null"},
       "",
       2},
      {"AI account trashed",
       [&] { call("DELETE", account_path(), std::nullopt, owner); },
       "ai_account_trashed",
       "Owner owner@example.com",
       "ai_account",
       "Prod key",
       {},
       ""},
      {"AI account restored",
       [&] { call("POST", account_path() + "/restore", std::nullopt, owner); },
       "ai_account_restored",
       "Owner owner@example.com",
       "ai_account",
       "Prod key",
       {},
       ""},
      {"AI account trashed again",
       [&] { call("DELETE", account_path(), std::nullopt, owner); },
       "ai_account_trashed",
       "Owner owner@example.com",
       "ai_account",
       "Prod key",
       {},
       ""},
      {"AI account purged",
       [&] { call("DELETE", account_path() + "/permanent", std::nullopt, owner); },
       "ai_account_deleted",
       "Owner owner@example.com",
       "ai_account",
       "Prod key",
       {},
       ""},
      {"relay key created",
       [&] {
         // The whole answer is kept, because the record with the id is under relayKey, beside the
         // secret key itself.
         relay_key = call("POST", "/api/v1/relay-keys", json{{"name", "laptop"}}, member).json;
       },
       "relay_key_created",
       "member@example.com",
       "relay_key",
       "laptop",
       {},
       ""},
      {"relay key revoked",
       [&] {
         call("DELETE", "/api/v1/relay-keys/" + id_of(relay_key["relayKey"]), std::nullopt, member);
       },
       "relay_key_revoked",
       "member@example.com",
       "relay_key",
       "laptop",
       {},
       ""},
      {"signed in",
       [&] { session = sign_in(client, "member@example.com").token; },
       "signed_in",
       "member@example.com",
       "member",
       "member@example.com",
       {},
       ""},
      {"signed out",
       [&] { client.send("POST", "/api/v1/auth/logout", std::nullopt, session); },
       "signed_out",
       "member@example.com",
       "member",
       "member@example.com",
       {},
       ""},
      {"password changed",
       [&] {
         // The member's token from the set-up still works here, since the sign-out step ended the
         // separate session opened by the sign-in step. After this step the old password no longer
         // holds, so a step that relies on it has to come earlier.
         call("PUT", "/api/v1/me/password",
              json{{"current_password", password}, {"new_password", "another horse"}}, member);
       },
       "password_changed",
       "member@example.com",
       "member",
       "member@example.com",
       {},
       ""},
  };
  for (const Step& step : steps) {
    const long long before = newest_event();
    step.act();
    const std::vector<json> events = events_after(before);
    // This stops the test and does not just note a failure: back() on an empty vector is
    // undefined, and the later steps build on this one. The exact count also catches a request
    // that leaves an extra event.
    ASSERT_EQ(events.size(), step.events) << step.name << ": " << json(events).dump();
    const json& event = events.back();
    EXPECT_EQ(event["action"], step.action) << step.name;
    EXPECT_EQ(event["actor"]["name"], step.actor) << step.name;
    EXPECT_EQ(event["target"]["kind"], step.target_kind) << step.name;
    EXPECT_EQ(event["target"]["label"], step.target_label) << step.name;
    // A count of 1 shows that the event was not merged with an earlier one like it. The account is
    // trashed twice, for example, and each time must leave an event of its own.
    EXPECT_EQ(event["count"], 1) << step.name;
    EXPECT_EQ(event["client_address"], "127.0.0.1") << step.name;
    EXPECT_FALSE(event["request_id"].get<std::string>().empty()) << step.name;
    const std::vector<std::string> changes = changes_of(event);
    // The expected entries must be among the event's changes, which may hold more. Creating an
    // account is checked for its name, without listing the other fields it may set.
    for (const std::string& change : step.changes) {
      EXPECT_NE(std::find(changes.begin(), changes.end(), change), changes.end())
          << step.name << " lacks " << change << " in " << event["changes"].dump();
    }
    if (step.subject.empty()) {
      EXPECT_EQ(event["subject"], nullptr) << step.name;
    } else {
      EXPECT_EQ(event["subject"]["label"], step.subject) << step.name;
    }
  }
}

// Repeated failures for one account add to the count of a single event. Two wrong passwords for
// the member and one try with an unknown address give one event with a count of 2. All three get
// the same 401, so the status does not tell whether an address exists.
TEST_F(EventsTest, FailedSignInsCountInOneEventOnlyForExistingAccounts) {
  const long long before = newest_event();
  const auto fail = [&](const std::string& email) {
    return client.send("POST", "/api/v1/auth/login",
                       json{{"email", email}, {"password", "wrong horse"}});
  };
  EXPECT_EQ(fail("member@example.com").status, 401u);
  EXPECT_EQ(fail("member@example.com").status, 401u);
  EXPECT_EQ(fail("nobody@example.com").status, 401u);
  const std::vector<json> events = events_after(before);
  ASSERT_EQ(events.size(), 1u) << json(events).dump();
  EXPECT_EQ(events[0]["action"], "sign_in_failed");
  EXPECT_EQ(events[0]["target"]["label"], "member@example.com");
  // Nobody is signed in when a password is wrong, so the event has no actor id, and the account
  // tried is its target.
  EXPECT_EQ(events[0]["actor"]["id"], nullptr);
  EXPECT_EQ(events[0]["count"], 2);
  EXPECT_EQ(events[0]["reason"], "invalid_credentials");
}

// The owner's account is not shared with the member, so the member's own valid key is refused with
// 404. The key tells whose call it was, and two such calls become one event with a count of 2. A
// bearer that matches no key gets 401 and leaves no event in the team's log.
TEST_F(EventsTest, RefusedRelayCallsCountInOneEventPerMemberAndReason) {
  const json account = create_account(client, owner.token, cloud_account("Unshared"));
  const std::string key =
      client.send("POST", "/api/v1/relay-keys", json{{"name", "k"}}, member.token).json["key"];
  // Taken after the relay key is made, because making one leaves an event too.
  const long long before = newest_event();
  const auto relay_call = [&](const std::string& bearer) {
    return client.raw(
        "POST", "/relay/v1/accounts/" + id_of(account) + "/openai/v1/chat/completions",
        R"({"model":"m","messages":[]})",
        {{"Authorization", "Bearer " + bearer}, {"Content-Type", "application/json"}});
  };
  EXPECT_EQ(relay_call(key).status, 404u) << "not bound to the member";
  EXPECT_EQ(relay_call(key).status, 404u);
  EXPECT_EQ(relay_call("zrk_nobody").status, 401u);
  const std::vector<json> events = events_after(before);
  ASSERT_EQ(events.size(), 1u) << json(events).dump();
  EXPECT_EQ(events[0]["action"], "relay_call_refused");
  EXPECT_EQ(events[0]["actor"]["id"], member.id());
  EXPECT_EQ(events[0]["target"]["label"], "member@example.com");
  EXPECT_EQ(events[0]["reason"], "not_found");
  EXPECT_EQ(events[0]["count"], 2);
  EXPECT_EQ(events_after(0, "&action=relay_call_refused").size(), 1u);
  // The event names the member and the reason, but the key used for the calls must not appear
  // anywhere in the list's answer.
  EXPECT_EQ(client.get("/api/v1/team/events?limit=200", owner.token).body.find(key),
            std::string::npos);
}

// The records made first give the refusals something to run into: the existing bind makes the
// second one a duplicate, the account that is not in the trash cannot be restored, and the group
// has a revision other than 99.
TEST_F(EventsTest, RefusedOrFailedChangesLeaveNoEvent) {
  const json account = create_account(client, owner.token, cloud_account("Shared"));
  const json group =
      client.send("POST", "/api/v1/ai-account-groups", json{{"name", "G"}}, owner.token)
          .json["group"];
  client.send("POST", "/api/v1/user-ai-account-binds",
              json{{"aiAccountId", account["id"]}, {"userId", member.id()}}, owner.token);
  const std::string path = "/api/v1/ai-accounts/" + id_of(account);
  struct Refusal {
    std::string name;
    std::string method;
    std::string target;
    std::optional<json> body;
    // Points at one of the fixture's accounts, which outlive the table, and its token is read when
    // the request is sent.
    const Account* actor;
    std::string error;
  };
  const std::vector<Refusal> refusals = {
      {"address taken", "POST", "/api/v1/sub-users",
       json{{"email", "member@example.com"}, {"password", password}}, &owner, "email_taken"},
      {"admin changes a role", "PATCH",
       "/api/v1/sub-users/" + std::to_string(member.id()) + "/role", json{{"role", "admin"}},
       &admin, "sub_forbidden"},
      {"member disables a member", "POST",
       "/api/v1/sub-users/" + std::to_string(admin.id()) + "/status", json{{"status", "disabled"}},
       &member, "sub_forbidden"},
      {"stale revision", "PUT", "/api/v1/ai-account-groups/" + id_of(group),
       json{{"name", "H"}, {"expectedRevision", 99}}, &owner, "revision_conflict"},
      {"bind exists", "POST", "/api/v1/user-ai-account-binds",
       json{{"aiAccountId", account["id"]}, {"userId", member.id()}}, &owner, "bind_exists"},
      {"not trashed", "POST", path + "/restore", std::nullopt, &owner, "not_trashed"},
      {"credential by an admin", "PUT", path + "/credential", key_body(openai_key), &admin,
       "forbidden"},
      {"member creates an account", "POST", "/api/v1/ai-accounts", cloud_account("X"), &member,
       "forbidden"},
  };
  // The newest event is read again for each row, so an unwanted event is reported under the row
  // that left it. A refused request changes nothing, so the rows do not depend on their order. The
  // error code is checked as well, since a request refused for another reason would prove nothing
  // about the intended one.
  for (const Refusal& refusal : refusals) {
    const long long before = newest_event();
    const Reply reply =
        client.send(refusal.method, refusal.target, refusal.body, refusal.actor->token);
    EXPECT_EQ(reply.error(), refusal.error) << refusal.name;
    EXPECT_TRUE(events_after(before).empty()) << refusal.name;
  }
}

// The list and the export check the right separately, so the member is tried on both. The export
// gets a valid format and a span of one day, which leaves the member's role as the reason for the
// refusal.
TEST_F(EventsTest, ReadOnlyByOwnerAndAdminOfTheTeam) {
  EXPECT_EQ(client.get("/api/v1/team/events", member.token).error(), "sub_forbidden");
  EXPECT_EQ(
      client.get("/api/v1/team/events/export?format=csv&from=0&to=86400", member.token).error(),
      "sub_forbidden");
  EXPECT_EQ(client.get("/api/v1/team/events", admin.token).status, 200u);
  // A second team with an event of its own is needed here: without it the loop below could not
  // tell a list kept to one team from a list of all events.
  const Account outsider = register_owner(client, "outsider@example.com", "Elsewhere");
  client.send("POST", "/api/v1/ai-account-groups", json{{"name", "Theirs"}}, outsider.token);
  for (const json& event : events_after(0)) {
    EXPECT_NE(event["target"]["label"], "Theirs") << "another team's event";
  }
  // The role presets tell a client what each role may do. They have to agree with what the
  // endpoints enforced above: the right is listed for owner and admin, and not for member.
  const json presets = client.get("/api/v1/team/role-presets", member.token).json;
  const auto granted = [&](const std::string& role) {
    const json& codes = presets["roles"][role];
    return std::find(codes.begin(), codes.end(), "EVENT_LOG_VIEW") != codes.end();
  };
  EXPECT_TRUE(granted("owner"));
  EXPECT_TRUE(granted("admin"));
  EXPECT_FALSE(granted("member"));
}

TEST_F(EventsTest, FiltersNarrowTheList) {
  const json account = create_account(client, owner.token, cloud_account("Filtered"));
  client.send("POST", "/api/v1/ai-accounts/" + id_of(account) + "/pin", json{{"pinned", true}},
              admin.token);
  // The actions come oldest first, as events_after returns them, so the order of the expected
  // lists matters as well as their content.
  const auto actions = [&](const std::string& filter) {
    std::vector<std::string> found;
    for (const json& event : events_after(0, filter)) found.push_back(event["action"]);
    return found;
  };
  using Actions = std::vector<std::string>;
  EXPECT_EQ(actions("&action=ai_account_pinned"), Actions{"ai_account_pinned"});
  // Filters given together must all hold. The actor filter drops the owner's creation of the
  // account, and the kind filter drops events of the admin about anything else, which leaves the
  // pin.
  EXPECT_EQ(actions("&actor_id=" + std::to_string(admin.id()) + "&target_kind=ai_account"),
            Actions{"ai_account_pinned"});
  EXPECT_EQ(actions("&target_kind=ai_account&target_id=" + id_of(account)),
            (Actions{"ai_account_created", "ai_account_pinned"}));
  // A valid span with no events in it gives an empty list, not an error.
  EXPECT_EQ(actions("&from=0&to=1"), Actions{});
  // Each of these is refused, not ignored: an action that does not exist, a target id without its
  // kind, a cursor the service did not issue, a span that ends before it starts, and a page of no
  // events. The leading & is cut off because the parameter comes first in the query here.
  for (const std::string bad :
       {"&action=DROP%20TABLE", "&target_id=3", "&cursor=x", "&from=5&to=4", "&limit=0"}) {
    EXPECT_EQ(client.get("/api/v1/team/events?" + bad.substr(1), owner.token).error(),
              "invalid_request")
        << bad;
  }
}

TEST_F(EventsTest, PagesSeeEachExistingEventOnceWhileEventsArrive) {
  // The division is of integers, so up to seven events share a second: i from 7 to 13 all give
  // 1700000001. A page of 173 is 24 such groups and 5 events more, so pages can end within a
  // second. Paging by time alone would then skip or repeat events.
  load_events(dir.path(), owner, 10000, "1700000000 + i / 7");
  std::set<long long> existing;
  std::string cursor;
  for (const json& event : events_after(0)) existing.insert(event["id"].get<long long>());
  const long long newest = newest_event();
  std::set<long long> seen;
  std::size_t listed = 0;
  int pages = 0;
  // The first request has no cursor, and each later one passes on the cursor of the page before. A
  // null cursor marks the last page. With 10000 events this takes at least 58 pages.
  do {
    const Reply page = client.get(
        "/api/v1/team/events?limit=173" + (cursor.empty() ? "" : "&cursor=" + cursor), owner.token);
    ASSERT_EQ(page.status, 200u) << page.body;
    for (const json& event : page.json["items"]) {
      seen.insert(event["id"].get<long long>());
      ++listed;
    }
    cursor = page.json["next_cursor"].is_null() ? "" : page.json["next_cursor"].get<std::string>();
    // A new event arrives after each page, at the newest end of the log and so behind the reader.
    // Paging by offset would shift by one at each arrival and list an event twice. The walk still
    // has to end although the log keeps growing.
    client.send("POST", "/api/v1/ai-account-groups",
                json{{"name", "arriving " + std::to_string(++pages)}}, owner.token);
  } while (!cursor.empty());
  // The set drops repeats while the counter does not, so any event listed twice makes the two
  // differ.
  EXPECT_EQ(listed, seen.size()) << "an event listed twice";
  std::size_t pre_existing = 0;
  // Events that arrived during the walk have higher ids and are left out, so that the listed
  // events can be compared with the rows the table holds up to that id.
  for (const long long id : seen) pre_existing += id <= newest ? 1 : 0;
  EXPECT_EQ(pre_existing,
            static_cast<std::size_t>(std::stoll(query_value(
                dir.path(), "SELECT COUNT(*) FROM events WHERE id <= " + std::to_string(newest)))));
  // A lower bound, because events other than the loaded ones are listed too.
  EXPECT_GE(seen.size(), 10000u);
  for (const long long id : existing) EXPECT_TRUE(seen.count(id)) << id;
}

TEST_F(EventsTest, ExportsEscapeFormulasAndHoldNoSecret) {
  // The name reaches the log as the label of the event for the account. It has both a leading
  // formula sign and quotes, so a single cell tests both rules.
  const json account = create_account(client, owner.token, cloud_account("=HYPERLINK(\"x\")"));
  call("PUT", "/api/v1/ai-accounts/" + id_of(account) + "/credential", key_body(openai_key), owner);
  for (const std::string name : {"+1", "-2", "@SUM(A1)", "plain \"quoted\""}) {
    call("POST", "/api/v1/ai-account-groups", json{{"name", name}}, owner);
  }
  const json invite = call("POST", "/api/v1/team/invites", json{{"role", "member"}}, owner).json;
  const json relay_key = call("POST", "/api/v1/relay-keys", json{{"name", "k"}}, owner).json;
  // The service makes up a password for each row and gives it in this answer. The two answers just
  // above hold an invitation code and a relay key in the same way, and all of them are searched
  // for further down.
  const json batch =
      call("POST", "/api/v1/sub-users/batch",
           json{{"items",
                 json::array({{{"display_name", "Batch One"}}, {{"display_name", "Batch Two"}}})},
                {"password_mode", "RANDOM"}},
           owner)
          .json;
  ASSERT_EQ(batch["items"].size(), 2u) << batch.dump();

  const Reply csv = client.get("/api/v1/team/events/export?format=csv" + this_hour(), owner.token);
  ASSERT_EQ(csv.status, 200u) << csv.body;
  EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8");
  // Looking for the cell between commas shows that it is complete: -2 has to appear as "'-2" and
  // nothing else. The last name starts with a letter, so it gets doubled quotes but no apostrophe.
  for (const std::string cell : {"\"'=HYPERLINK(\"\"x\"\")\"", "\"'+1\"", "\"'-2\"",
                                 "\"'@SUM(A1)\"", "\"plain \"\"quoted\"\"\""}) {
    EXPECT_NE(csv.body.find("," + cell + ","), std::string::npos) << cell;
  }
  const Reply lines =
      client.get("/api/v1/team/events/export?format=jsonl" + this_hour(), owner.token);
  ASSERT_EQ(lines.status, 200u) << lines.body;
  std::size_t member_events = 0;
  // Each line is parsed on its own, which fails if an event is spread over two lines. The last
  // line has to end in a newline as well, since that is what brings start to the end of the body.
  for (std::size_t start = 0; start < lines.body.size();) {
    const std::size_t end = lines.body.find('\n', start);
    const json event = json::parse(lines.body.substr(start, end - start));
    member_events += event["action"] == "member_created" ? 1 : 0;
    start = end + 1;
  }
  // The export covers all of this test's events, so the number also shows that the batch did not
  // leave one event for the whole request.
  EXPECT_EQ(member_events, 2u) << "one event per batch row";

  std::vector<std::string> secrets = {
      openai_key, password, owner.token, member.token, invite["short_code"], relay_key["key"]};
  const std::string url = invite["invite_url"];
  // The invitation link carries its own secret after "invite=", and 7 is the length of that text.
  // It is searched for apart from the short code.
  secrets.push_back(url.substr(url.find("invite=") + 7));
  for (const json& row : batch["items"]) secrets.push_back(row["password"]);
  const std::string listed = client.get("/api/v1/team/events?limit=200", owner.token).body;
  for (const std::string& secret : secrets) {
    for (const auto& [where, text] : std::vector<std::pair<std::string, std::string>>{
             {"list", listed}, {"csv", csv.body}, {"jsonl", lines.body}}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << where << " holds a secret";
    }
    // The stored rows too, every text column of them.
    const std::string pattern = "'%" + secret + "%'";
    // The columns are joined into one text so that a single LIKE searches them all. In SQL,
    // joining NULL gives NULL, so without COALESCE a row with no subject would never match and
    // could hide a secret. An underscore in a secret matches any character, which can only make
    // the check stricter.
    EXPECT_EQ(
        query_value(dir.path(),
                    "SELECT COUNT(*) FROM events WHERE actor_name || action || target_kind || "
                    "target_label || COALESCE(subject_label, '') || changes || reason || "
                    "client_address || request_id LIKE " +
                        pattern),
        "0")
        << "an event row holds a secret";
  }
}

// Both ends of the span are required. 99999999 seconds is about 1157 days and is refused as too
// long, while the other export tests use a span of a day or less. An unknown format is refused
// even with a short span.
TEST_F(EventsTest, ExportsAreBoundedBySpan) {
  EXPECT_EQ(client.get("/api/v1/team/events/export?format=csv", owner.token).error(),
            "missing_param");
  EXPECT_EQ(
      client.get("/api/v1/team/events/export?format=csv&from=0&to=99999999", owner.token).error(),
      "invalid_request");
  EXPECT_EQ(client.get("/api/v1/team/events/export?format=xml&from=0&to=1", owner.token).error(),
            "invalid_request");
}

// The span of the events load_events writes at "1700000000 + i / 7", as export parameters.
const std::string loaded_span = "&from=1700000000&to=1700086400";

// (time, id) of each event of an export, in the order sent.
using Position = std::pair<long long, long long>;
// The time comes first in the pair, so comparing two pairs follows the order of the log, with the
// id deciding within a second. Lines are split at each newline, which works for CSV because the
// loaded events have no line breaks in their cells.
std::vector<Position> positions_of(const std::string& body, const std::string& format) {
  std::vector<Position> positions;
  std::istringstream lines(body);
  std::string line;
  if (format == "csv") std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    if (format == "jsonl") {
      const json event = json::parse(line);
      positions.emplace_back(event["occurred_at"].get<long long>(), event["id"].get<long long>());
      continue;
    }
    // Each line starts "ID","TIME",
    std::smatch cells;
    // CSV gives the id before the time, so the two captures are swapped: a line starting
    // "7","1700000001" becomes (1700000001, 7). A line of another shape fails here, and the
    // conversion below then throws on the empty capture.
    EXPECT_TRUE(std::regex_search(line, cells, std::regex("^\"(\\d+)\",\"(\\d+)\","))) << line;
    positions.emplace_back(std::stoll(cells[2]), std::stoll(cells[1]));
  }
  return positions;
}

TEST_F(EventsTest, ExportsLongerThanAPageArriveWholeAndNewestFirst) {
  // The last of these events is 371 seconds after the first, well inside the day of loaded_span.
  // The events of the fixture's own set-up carry the current time and fall outside it, so exactly
  // 2600 are expected.
  load_events(dir.path(), owner, 2600, "1700000000 + i / 7");
  std::map<std::string, std::vector<Position>> exported;
  for (const std::string format : {"csv", "jsonl"}) {
    const Reply reply =
        client.get("/api/v1/team/events/export?format=" + format + loaded_span, owner.token);
    ASSERT_EQ(reply.status, 200u) << reply.body.substr(0, 200);
    EXPECT_EQ(reply.header("Transfer-Encoding"), "chunked") << format;
    exported[format] = positions_of(reply.body, format);
  }
  const std::vector<Position>& events = exported["jsonl"];
  EXPECT_EQ(events.size(), 2600u);
  // With less_equal the search finds a neighbour that is newer than or equal to the event before
  // it. Strictly falling positions give no match: (t, 9) then (t, 8) passes, while (t, 8) then (t,
  // 9), or (t, 8) twice, is found.
  EXPECT_EQ(std::adjacent_find(events.begin(), events.end(), std::less_equal<>()), events.end())
      << "not newest first, or an event twice";
  // The two formats must hold the same events in the same order, so the checks made on one hold
  // for the other.
  EXPECT_EQ(exported["csv"], events);
}

// The answer to HEAD is the head alone; an HTTP/1.0 client, which reads no chunks, gets the body
// up to the connection's close.
TEST_F(EventsTest, ExportsAreFramedForEachClient) {
  load_events(dir.path(), owner, 1500, "1700000000 + i / 7");
  const std::string target = "/api/v1/team/events/export?format=jsonl" + loaded_span;
  // The body as the ordinary client receives it, already put together from its chunks, is the
  // measure for the HTTP/1.0 answer below.
  const Reply whole = client.get(target, owner.token);
  ASSERT_EQ(positions_of(whole.body, "jsonl").size(), 1500u);

  // The head has to match that of a GET, with the chunked framing announced although no chunk
  // follows.
  const Reply head = client.raw("HEAD", target, "", {{"Authorization", "Bearer " + owner.token}});
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(head.body, "");

  const Connection old(service.port(), "127.0.0.1");
  // The request is written by hand to put HTTP/1.0 in its first line. That protocol needs no Host
  // header.
  ASSERT_TRUE(
      old.send("GET " + target + " HTTP/1.0\r\nAuthorization: Bearer " + owner.token + "\r\n\r\n"));
  const std::string answer = old.receive(64 << 20, std::chrono::seconds(20));
  ASSERT_TRUE(answer.starts_with("HTTP/1.0 200")) << answer.substr(0, 200);
  const std::size_t body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  // The head alone is searched, up to the blank line. The body starts 4 characters further on,
  // after the two line ends, and must equal the other client's body, which it would not if chunk
  // sizes were mixed into it.
  EXPECT_EQ(answer.substr(0, body).find("Transfer-Encoding"), std::string::npos);
  EXPECT_EQ(answer.substr(body + 4), whole.body);
  // Without chunks or a stated length, the close is the one sign that the body is complete.
  EXPECT_TRUE(old.closed());
}

// Clients that go away in the middle of an export end it: nothing more of it is read or sent,
// and the service's workers, one per export, serve the next request.
TEST(EventExport, ClientsLeavingMidExportEndIt) {
  // As many exports are left unfinished as there are workers. If one of them held on to its
  // worker, fewer would remain, and with all three held the last request of this test would get no
  // answer.
  constexpr int workers = 3;
  TempDir dir;
  ServiceProcess service(dir.path(), {"--workers", std::to_string(workers), "--hash-threads", "1"});
  const HttpClient client(service.port());
  const Account owner = register_owner(client, "owner@example.com");
  // At seven events a second these cover about 14286 seconds, still within loaded_span. The number
  // is large so that the answer is far bigger than what the connections can buffer, and the
  // service is still sending when the clients leave.
  load_events(dir.path(), owner, 100000, "1700000000 + i / 7");
  const std::string target = "/api/v1/team/events/export?format=jsonl" + loaded_span;
  const std::size_t whole = client.get(target, owner.token).body.size();
  {
    std::vector<std::unique_ptr<Connection>> leaving;
    for (int i = 0; i < workers; ++i) {
      leaving.push_back(std::make_unique<Connection>(service.port(), "127.0.0.2", 64 * 1024));
      // The request id differs for each connection, so that the access log line of each export can
      // be found afterwards.
      ASSERT_TRUE(leaving.back()->send(
          "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + owner.token +
          "\r\nX-Request-Id: leaving-" + std::to_string(i) + "\r\n\r\n"));
      // Reading the start of the answer makes sure that the export is under way before its
      // connection closes. Without this a client could leave before the service had begun.
      ASSERT_TRUE(
          leaving.back()->receive(64 * 1024, std::chrono::seconds(20)).starts_with("HTTP/1.1 200"));
    }
  }  // closed with the rest of each answer unread
  for (int i = 0; i < workers; ++i) {
    const json line = access_line(service, "leaving-" + std::to_string(i));
    // A line for the request shows that the service is done with it. The status is 200 because the
    // head had gone out before the client left.
    ASSERT_TRUE(line.is_object()) << "export " << i << " did not end";
    EXPECT_EQ(line["status"], 200);
    // A service that ignored the closed connection would count close to the whole length. Half
    // leaves room for what was already sent or buffered when the client went away.
    EXPECT_LT(line["bytes"].get<std::size_t>(), whole / 2) << "export " << i << " went on";
  }
  EXPECT_EQ(client.get("/api/v1/team/events?limit=1", owner.token).status, 200u);
}

// A part of an export that cannot be read ends the connection without the last chunk: the client
// sees the body cut short, not a shorter export.
TEST(EventExport, APartThatCannotBeReadCutsTheBodyShort) {
  TempDir dir;
  ServiceProcess service(dir.path());
  const HttpClient client(service.port());
  const Account owner = register_owner(client, "owner@example.com");
  // The export must be too long to fit into the connection's buffers. Otherwise all of it could be
  // read from the table before the table is dropped.
  load_events(dir.path(), owner, 100000, "1700000000 + i / 7");
  const Connection reader(service.port(), "127.0.0.2", 64 * 1024);
  ASSERT_TRUE(reader.send("GET /api/v1/team/events/export?format=jsonl" + loaded_span +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + owner.token +
                          "\r\n\r\n"));
  // After this the client stops reading, so the service fills the buffers and has to wait with
  // most of the events still unread.
  const std::string start = reader.receive(64 * 1024, std::chrono::seconds(20));
  ASSERT_TRUE(start.starts_with("HTTP/1.1 200")) << start.substr(0, 200);
  // Between parts the export holds no transaction, so the table can go while it waits for the
  // client to read.
  execute_sql(dir.path(), "DROP TABLE events");
  const std::string answer = start + reader.receive(64 << 20, std::chrono::seconds(20));
  EXPECT_TRUE(reader.closed());
  // In chunked framing a chunk of length 0 ends the body. It must be missing here, because the
  // head with status 200 went out long before the failure and the end of the body is the one place
  // left to show it.
  EXPECT_FALSE(answer.ends_with("\r\n0\r\n\r\n")) << "the body ended as if whole";
  EXPECT_NE(service.output().find("its streamed answer failed"), std::string::npos);
}

// The first service fills the log and is stopped at the end of its block, so that a second one can
// open the same directory with a retention of 30 days.
TEST(EventRetention, OldEventsArePrunedInTheBackground) {
  TempDir dir;
  {
    ServiceProcess service(dir.path());
    HttpClient client(service.port());
    const Account owner = register_owner(client, "owner@example.com");
    // The times run from 1001 to 3500, seconds after the start of 1970, so all 2500 events are far
    // older than the limit. The group made next has the current time and must survive.
    load_events(dir.path(), owner, 2500, "1000 + i");
    client.send("POST", "/api/v1/ai-account-groups", json{{"name", "kept"}}, owner.token);
  }
  ServiceProcess restarted(dir.path(), {"--event-retention-days", "30"});
  const auto old_events = [&] {
    // The limit of 100000 takes in the loaded events and no event made through the API. The
    // database is read directly, without asking the service.
    return query_value(dir.path(), "SELECT COUNT(*) FROM events WHERE occurred_at < 100000");
  };
  // Pruning runs beside the requests, so its end is waited for: up to 200 looks 50 ms apart, about
  // 10 seconds, stopping as soon as no old event is left.
  for (int i = 0; i < 200 && old_events() != "0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(old_events(), "0");
  // The loaded events have the label 'g', so this finds the new group's event alone and shows that
  // pruning did not empty the table.
  EXPECT_EQ(query_value(dir.path(), "SELECT COUNT(*) FROM events WHERE target_label = 'kept'"),
            "1");
}

}  // namespace
}  // namespace zemko::test

namespace zemko::test {
namespace {

// Changes and their events are one transaction: a crash in the middle of a burst leaves each
// change with its event and no event without its change.
TEST(EventsAfterACrash, MatchTheChangesOneForOne) {
  TempDir dir;
  Account owner;
  {
    ServiceProcess service(dir.path());
    owner = register_owner(HttpClient(service.port()), "owner@example.com");
  }
  // The counts come straight from the database, so they show what was stored and not what a client
  // was told.
  const auto count = [&](const std::string& query) {
    return std::stoll(query_value(dir.path(), query));
  };
  // The rounds share one directory, so the totals grow from round to round and each check also
  // covers what the earlier crashes left.
  for (int round = 0; round < 4; ++round) {
    ServiceProcess service(dir.path());
    const HttpClient client(service.port());
    const Account signed_in = sign_in(client, "owner@example.com");
    std::atomic<bool> crashed = false;
    std::vector<std::thread> senders;
    for (int sender = 0; sender < 4; ++sender) {
      // The sender number is copied because the loop changes it while the thread runs. The rest is
      // taken by reference, which holds because the threads are joined before the round ends.
      senders.emplace_back([&, sender] {
        for (int i = 0; !crashed; ++i) {
          // Round, sender and counter make each name unique, as in r1s2n7, so no request is
          // refused for a name already taken.
          const std::string name =
              "r" + std::to_string(round) + "s" + std::to_string(sender) + "n" + std::to_string(i);
          try {
            // Two kinds of change are mixed: a group with one event, and a batch that makes two
            // members with an event each. When the service dies a send can throw, and an exception
            // leaving the thread would end the whole test program, so it is caught.
            client.send("POST", "/api/v1/ai-account-groups", nlohmann::json{{"name", name}},
                        signed_in.token);
            client.send(
                "POST", "/api/v1/sub-users/batch",
                nlohmann::json{{"items", nlohmann::json::array({{{"display_name", name + "a"}},
                                                                {{"display_name", name + "b"}}})},
                               {"password_mode", "RANDOM"}},
                signed_in.token);
          } catch (const std::exception&) {
            // The connection dies with the service.
          }
        }
      });
    }
    // The crash comes after 150, 190, 230 and 270 ms in the four rounds, so that it hits the burst
    // at different points.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + round * 40));
    // The kill comes before the flag, so the senders are still busy when the service dies. Setting
    // the flag first would let them finish their requests, and the crash would find nothing half
    // done.
    service.kill_hard();
    crashed = true;
    for (std::thread& sender : senders) sender.join();

    // The service is started again before counting, so the counts describe the database it carries
    // on with after the crash.
    ServiceProcess restarted(dir.path());
    EXPECT_EQ(count("SELECT COUNT(*) FROM ai_account_groups"),
              count("SELECT COUNT(*) FROM events WHERE action = 'group_created'"))
        << "round " << round;
    // Both members of a batch count here, so a batch stored without its events, or the other way
    // round, makes the two sides differ.
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE user_type = 'sub'"),
              count("SELECT COUNT(*) FROM events WHERE action = 'member_created'"))
        << "round " << round;
    // Equal totals could still hide a group without an event beside an event without a group. This
    // looks for the event of each group by its id, which together with the totals rules that out.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ai_account_groups g WHERE NOT EXISTS (SELECT 1 FROM "
                    "events e WHERE e.action = 'group_created' AND e.target_id = g.id)"),
              0)
        << "round " << round;
  }
  // Without this the test would also pass if no request had ever succeeded, since 0 equals 0 in
  // the checks above.
  EXPECT_GT(count("SELECT COUNT(*) FROM ai_account_groups"), 0) << "the bursts changed nothing";
}

}  // namespace
}  // namespace zemko::test
