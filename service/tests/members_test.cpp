// Member list, creation, batches, status, roles and removal over HTTP.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "support/team.hpp"
#include "support/test_database.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;

// Drives the member endpoints over HTTP as a freshly registered owner and checks the replies as
// well as what they leave behind. Tests change members through batch() or a direct client call,
// then read the result back through list() and member_id(), so a refused request is judged both by
// its error and by the unchanged total. The owner is a row of the list too: totals stand one above
// the number of members, and with a single member that member is at index 1. Signing in as a new
// member proves that the returned or chosen password really works.
class MembersTest : public ::testing::Test, protected ServiceFixture {
 protected:
  // Base classes are built before members, so the client inherited from ServiceFixture is ready
  // when this initializer registers the owner.
  Account owner = register_owner(client, "boss@example.com");

  Reply batch(const json& body) const {
    return client.send("POST", "/api/v1/sub-users/batch", body, owner.token);
  }
  // Hands back the body without its status; tests that expect a refusal call the client themselves
  // to reach the error.
  json list(const std::string& query = "?page=1&size=20") const {
    return client.get("/api/v1/sub-users" + query, owner.token).json;
  }
  long long member_id(const std::string& email) const {
    // Reads one page of 100 rows, just under the 101 that the service refuses, so a member beyond
    // the first 100 would not be found. The reply is kept in a variable because the loop below
    // walks a reference into it.
    const json members = list("?page=1&size=100");
    for (const json& item : members.at("items")) {
      if (item["email"] == email) return item["id"].get<long long>();
    }
    // Zero means that no row has exactly this address; the comparison heeds case, so pass the
    // address as it is stored.
    return 0;
  }
};

// Rows with a name and no address, which makes the service generate the addresses. Starting from
// json::array() keeps a count of 0 an empty list instead of null.
json rows_without_email(int count) {
  json items = json::array();
  for (int i = 0; i < count; ++i) items.push_back({{"display_name", "Row " + std::to_string(i)}});
  return items;
}

TEST_F(MembersTest, ListsOwnerFirstInPagedEnvelope) {
  // 21 rows and the owner make 22, which at 20 to a page gives 2 pages with 2 rows on the second.
  ASSERT_EQ(batch(json{{"items", rows_without_email(21)}, {"password_mode", "RANDOM"}}).status,
            201u);
  const json first = list();
  EXPECT_EQ(first["total"], 22);
  EXPECT_EQ(first["totalPages"], 2);
  EXPECT_EQ(first["page"], 1);
  // Fatal on a mismatch, since the lines below index into this constant array and may not reach
  // past its end.
  ASSERT_EQ(first["items"].size(), 20u);
  EXPECT_EQ(first["items"][0]["role"], "owner");
  EXPECT_EQ(first["items"][0]["email"], "boss@example.com");
  EXPECT_EQ(first["items"][1]["role"], "member");
  EXPECT_EQ(first["items"][1]["status"], "active");
  // A member made by a batch has not signed in yet, so the time of the last sign-in is null while
  // the creation time is already a number.
  EXPECT_TRUE(first["items"][1]["last_login_at"].is_null());
  EXPECT_TRUE(first["items"][1]["created_at"].is_number());

  EXPECT_EQ(list("?page=2&size=20")["items"].size(), 2u);
  // A page past the end is answered with the last one: 9 becomes 2, with its 2 rows, not an empty
  // list.
  const json beyond = list("?page=9&size=20");
  EXPECT_EQ(beyond["page"], 2);
  EXPECT_EQ(beyond["items"].size(), 2u);
  // Pages start at 1 and sizes at 1; 0 for either, a size of 101 and a page that is no number are
  // refused, not clamped as page 9 was.
  for (const std::string& query : std::vector<std::string>{"?page=0&size=20", "?page=1&size=0",
                                                           "?page=1&size=101", "?page=x&size=20"}) {
    EXPECT_EQ(client.get("/api/v1/sub-users" + query, owner.token).error(), "invalid_request")
        << query;
  }
}

TEST_F(MembersTest, CreatesOneMemberWithValidation) {
  // Eight characters are enough for a password; the table below refuses seven.
  const json good = {{"email", "m@example.com"}, {"password", "12345678"}};
  const Reply created = client.send("POST", "/api/v1/sub-users", good, owner.token);
  ASSERT_EQ(created.status, 201u) << created.body;
  EXPECT_EQ(created.json["user"]["role"], "member");
  EXPECT_EQ(sign_in(client, "m@example.com", "12345678").user["user_type"], "sub");

  struct Case {
    json body;
    std::string error;
  };
  // The first case needs the member created above: it offers the same address with a capital M, so
  // uniqueness must ignore case. The other bodies have one fault apiece, which leaves no doubt
  // about which check answered.
  const std::vector<Case> cases = {
      {{{"email", "M@example.com"}, {"password", "12345678"}}, "email_taken"},
      {{{"email", "bad@"}, {"password", "12345678"}}, "invalid_email"},
      {{{"email", "n@example.com"}, {"password", "1234567"}}, "password_too_short"},
      {{{"email", "n@example.com"},
        {"password", "12345678"},
        {"display_name", std::string(65, 'x')}},
       "display_name_too_long"},
      {{{"password", "12345678"}}, "missing_param"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client.send("POST", "/api/v1/sub-users", c.body, owner.token).error(), c.error)
        << c.body.dump();
  }
  EXPECT_EQ(list()["total"], 2);
}

TEST_F(MembersTest, RandomBatchGivesStrongPasswordsOnceAndGeneratedAddresses) {
  // The first row has a padded name and no address, the second a padded address. Both must come
  // back trimmed, and the first with an address made for it.
  const Reply reply = batch(
      json{{"items", json::array({{{"display_name", " Ann "}},
                                  {{"display_name", "Bob"}, {"email", " bob@example.com "}}})},
           {"password_mode", "RANDOM"}});
  ASSERT_EQ(reply.status, 201u) << reply.body;
  const json& items = reply.json["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["display_name"], "Ann");
  EXPECT_TRUE(std::regex_match(items[0]["email"].get<std::string>(),
                               std::regex(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)")));
  EXPECT_EQ(items[1]["email"], "bob@example.com");
  std::set<std::string> passwords;
  // Read after the batch was answered, so the stored data already covers both new accounts when it
  // is searched for their passwords.
  const std::string bytes = stored_text(dir.path());
  for (const json& item : items) {
    const std::string pass = item["password"];
    EXPECT_GE(pass.size(), 12u);
    EXPECT_EQ(item["role"], "member");
    // A set merges equal values, so a final size of 2 proves that the two rows got different
    // passwords.
    passwords.insert(pass);
    EXPECT_EQ(sign_in(client, item["email"], pass).user["display_name"], item["display_name"]);
    EXPECT_EQ(bytes.find(pass), std::string::npos) << "initial password stored in the clear";
  }
  EXPECT_EQ(passwords.size(), 2u);
}

TEST_F(MembersTest, FixedBatchUsesOnePasswordOfEightTo64Characters) {
  // The longest fixed password accepted: 64 characters pass here, and 65 are refused in the next
  // test.
  const std::string fixed(64, 'p');
  const Reply reply = batch(json{
      {"items", rows_without_email(3)}, {"password_mode", "FIXED"}, {"fixed_password", fixed}});
  ASSERT_EQ(reply.status, 201u) << reply.body;
  for (const json& item : reply.json["items"]) EXPECT_EQ(item["password"], fixed);
  // Signs in as the last of the three rows, which shows that the shared password was stored for it
  // and not merely repeated in the reply.
  EXPECT_EQ(sign_in(client, reply.json["items"][2]["email"], fixed).user["user_type"], "sub");
}

TEST_F(MembersTest, BatchRefusesBadInputAndCreatesNothing) {
  // Takes the address that the last case collides with, and brings the total to 2 before any batch
  // is tried.
  client.send("POST", "/api/v1/sub-users", json{{"email", "x@example.com"}, {"password", password}},
              owner.token);
  // Two faultless rows, so the cases that use them can fail for their mode or fixed password
  // alone.
  const json two = json::array({{{"display_name", "A"}, {"email", "a@example.com"}},
                                {{"display_name", "B"}, {"email", "b@example.com"}}});
  struct Case {
    std::string label;
    json body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no rows", {{"items", json::array()}, {"password_mode", "RANDOM"}}, "invalid_request"},
      {"51 rows",
       {{"items", rows_without_email(51)}, {"password_mode", "RANDOM"}},
       "invalid_request"},
      {"items not a list", {{"items", "A"}, {"password_mode", "RANDOM"}}, "invalid_request"},
      {"unknown mode", {{"items", two}, {"password_mode", "SOMETIMES"}}, "invalid_request"},
      {"missing mode", {{"items", two}}, "missing_param"},
      {"fixed without password", {{"items", two}, {"password_mode", "FIXED"}}, "missing_param"},
      {"fixed of 7",
       {{"items", two}, {"password_mode", "FIXED"}, {"fixed_password", "1234567"}},
       "password_too_short"},
      {"fixed of 65",
       {{"items", two}, {"password_mode", "FIXED"}, {"fixed_password", std::string(65, 'p')}},
       "invalid_request"},
      {"blank name",
       {{"items", json::array({{{"display_name", "  "}}})}, {"password_mode", "RANDOM"}},
       "missing_param"},
      {"bad email",
       {{"items", json::array({{{"display_name", "A"}, {"email", "a@b"}}})},
        {"password_mode", "RANDOM"}},
       "invalid_email"},
      {"same address twice",
       {{"items", json::array({{{"display_name", "A"}, {"email", "dup@example.com"}},
                               {{"display_name", "B"}, {"email", "DUP@example.com "}}})},
        {"password_mode", "RANDOM"}},
       "duplicate_email"},
      {"one address exists",
       {{"items", json::array({{{"display_name", "A"}, {"email", "a@example.com"}},
                               {{"display_name", "X"}, {"email", "X@example.com"}}})},
        {"password_mode", "RANDOM"}},
       "email_taken"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(batch(c.body).error(), c.error) << c.label;
  }
  EXPECT_EQ(list()["total"], 2);
  EXPECT_EQ(member_id("a@example.com"), 0);
}

TEST_F(MembersTest, DisablingEndsSessionsAndEnablingRestoresSignIn) {
  const Account member = add_member(client, owner, "m@example.com");
  const std::string path = "/api/v1/sub-users/" + std::to_string(member.id()) + "/status";
  EXPECT_EQ(client.send("POST", path, json{{"status", "paused"}}, owner.token).error(),
            "invalid_status");
  ASSERT_EQ(client.send("POST", path, json{{"status", "disabled"}}, owner.token).status, 200u);
  // The token was issued before the disabling, so open sessions must end at once and not merely
  // fail to renew.
  EXPECT_EQ(client.get("/api/v1/team/role-presets", member.token).error(), "unauthorized");
  // The password is right, and the answer names the disabled account instead of bad credentials.
  EXPECT_EQ(client
                .send("POST", "/api/v1/auth/login",
                      json{{"email", "m@example.com"}, {"password", password}})
                .error(),
            "account_disabled");
  EXPECT_EQ(list()["items"][1]["status"], "disabled");
  ASSERT_EQ(client.send("POST", path, json{{"status", "active"}}, owner.token).status, 200u);
  // The same id shows that the old account came back, not a new one under its address.
  EXPECT_EQ(sign_in(client, "m@example.com").id(), member.id());
}

TEST_F(MembersTest, OwnerChangesRoles) {
  const Account member = add_member(client, owner, "m@example.com");
  const std::string path = "/api/v1/sub-users/" + std::to_string(member.id()) + "/role";
  // Ownership cannot be handed out through this endpoint, even by the owner.
  EXPECT_EQ(client.send("PATCH", path, json{{"role", "owner"}}, owner.token).error(),
            "invalid_request");
  ASSERT_EQ(client.send("PATCH", path, json{{"role", "admin"}}, owner.token).status, 200u);
  EXPECT_EQ(list()["items"][1]["role"], "admin");
  // The new admin may now manage members.
  EXPECT_EQ(client.get("/api/v1/sub-users?page=1&size=20", member.token).status, 200u);
}

TEST_F(MembersTest, RemovedMemberIsGoneAndItsAddressCannotReturn) {
  const Account member = add_member(client, owner, "m@example.com");
  const std::string path = "/api/v1/sub-users/" + std::to_string(member.id());
  ASSERT_EQ(client.send("DELETE", path, std::nullopt, owner.token).status, 200u);
  EXPECT_EQ(client.get("/api/v1/team/role-presets", member.token).error(), "unauthorized");
  EXPECT_EQ(list()["total"], 1);
  // Removing twice is not treated as success: the second call finds no such member.
  EXPECT_EQ(client.send("DELETE", path, std::nullopt, owner.token).error(), "not_found");
  // The address stays taken both for a registration of its own and, below, for a new member of the
  // same team.
  EXPECT_EQ(client
                .send("POST", "/api/v1/auth/register",
                      json{{"email", "m@example.com"}, {"password", password}})
                .error(),
            "email_taken");
  EXPECT_EQ(client
                .send("POST", "/api/v1/sub-users",
                      json{{"email", "m@example.com"}, {"password", password}}, owner.token)
                .error(),
            "email_taken");
}

}  // namespace
}  // namespace zemko::test
