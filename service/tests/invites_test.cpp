// Invitations: create, list, revoke, preview, use and expiry over HTTP.
#include <gtest/gtest.h>

#include <regex>

#include "support/team.hpp"
#include "support/test_database.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;

// The owner is signed up with a company name because the preview has to show it. The helpers hand
// back whole replies, so a test can check refusals as well as successes.
class InvitesTest : public ::testing::Test, protected ServiceFixture {
 protected:
  Account owner = register_owner(client, "boss@example.com", "Acme Ltd");

  Reply create(const std::string& role = "member") const {
    return client.send("POST", "/api/v1/team/invites", json{{"role", role}}, owner.token);
  }
  json list() const { return client.get("/api/v1/team/invites", owner.token).json["items"]; }
  Reply revoke(long long id) const {
    return client.send("DELETE", "/api/v1/team/invites/" + std::to_string(id), std::nullopt,
                       owner.token);
  }
  // `key` is invite_token or invite_code, the two ways to present the same invitation at sign-up.
  Reply register_with(const std::string& key, const std::string& value,
                      const std::string& email) const {
    return client.send("POST", "/api/v1/auth/register",
                       json{{"email", email}, {"password", password}, {key, value}});
  }
  // Moves an invitation's end of validity into the past, as seven days would.
  void age(long long id) const {
    // A new invitation is valid for seven days, so taking eight off leaves it expired by one day,
    // well clear of the clock's movement during the test.
    execute_sql(dir.path(), "UPDATE invites SET expires_at = expires_at - 8 * 86400 WHERE id = " +
                                std::to_string(id));
  }
};

std::string token_of(const Reply& created) {
  const std::string url = created.json["invite_url"];
  // 7 is the length of "invite=", and the token runs from there to the end of the link. The reply
  // must be that of a successful creation, as only such a reply has the link.
  return url.substr(url.find("invite=") + 7);
}

TEST_F(InvitesTest, CreatesListsAndPreviewsByCodeAndToken) {
  const Reply created = create("admin");
  ASSERT_EQ(created.status, 201u) << created.body;
  const std::string code = created.json["short_code"];
  // The alphabet leaves out I, O, 0 and 1, which are easily confused when a code is read aloud or
  // typed: 24 letters and 8 digits remain.
  EXPECT_TRUE(std::regex_match(code, std::regex("^[A-HJ-NP-Z2-9]{8}$"))) << code;
  EXPECT_EQ(created.json["role"], "admin");
  EXPECT_EQ(created.json["status"], "active");
  EXPECT_TRUE(created.json["used_at"].is_null());
  EXPECT_EQ(
      created.json["expires_at"].get<long long>() - created.json["created_at"].get<long long>(),
      7 * 86400);
  const std::string url = created.json["invite_url"];
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(url.rfind("https://team.example/#/auth?invite=", 0), 0u) << url;
  EXPECT_EQ(token_of(created).size(), 43u);

  const json items = list();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["short_code"], code);
  // The link with the token is given on creation only, and the list shows just the short code.
  EXPECT_FALSE(items[0].contains("invite_url"));

  // The second query puts an encoded space before the code, as pasting might, and must still find
  // the invitation.
  for (const std::string& query :
       std::vector<std::string>{"code=" + code, "code=%20" + code, "token=" + token_of(created)}) {
    const Reply preview = client.get("/api/v1/team/invites/preview?" + query);
    ASSERT_EQ(preview.status, 200u) << query << preview.body;
    EXPECT_EQ(preview.json["company_name"], "Acme Ltd");
    EXPECT_EQ(preview.json["owner_display_name"], "Owner boss@example.com");
    EXPECT_EQ(preview.json["role"], "admin");
  }
  // Codes are issued in capitals but must be accepted in either case.
  std::string lower_code = code;
  for (char& c : lower_code) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(client.get("/api/v1/team/invites/preview?code=" + lower_code).status, 200u);
  // AAAAAAAA is well formed but belongs to no invitation, so it gets invalid_invite. Leaving out
  // both parameters is a different error.
  EXPECT_EQ(client.get("/api/v1/team/invites/preview?code=AAAAAAAA").error(), "invalid_invite");
  EXPECT_EQ(client.get("/api/v1/team/invites/preview").error(), "missing_param");
  // "owner" is a real role that cannot be given by invitation, while "boss" is no role at all.
  // Both get the same refusal.
  EXPECT_EQ(create("owner").error(), "invalid_request");
  EXPECT_EQ(create("boss").error(), "invalid_request");
}

TEST_F(InvitesTest, AdminsNeverSeeAUsableCodeOfAnAdminInvitation) {
  const Reply for_admin = create("admin");
  const Reply for_member = create("member");
  ASSERT_EQ(for_admin.status, 201u);
  ASSERT_EQ(for_member.status, 201u);
  const Account admin = add_member(client, owner, "admin@example.com", "admin");

  const json seen_by_admin = client.get("/api/v1/team/invites", admin.token).json["items"];
  // The loop alone would also pass if the admin invitation were left out of the list. The flag
  // makes sure that the row is there, with its code hidden.
  bool admin_row_listed = false;
  for (const json& row : seen_by_admin) {
    EXPECT_FALSE(row.contains("invite_url"));
    if (row["id"] == for_admin.json["id"]) {
      admin_row_listed = true;
      EXPECT_TRUE(row["short_code"].is_null()) << row.dump();
    }
    if (row["id"] == for_member.json["id"]) {
      EXPECT_EQ(row["short_code"], for_member.json["short_code"]);
    }
  }
  EXPECT_TRUE(admin_row_listed);
  const json seen_by_owner = list();
  // The owner must see a code in every row, including the one hidden from the admin.
  for (const json& row : seen_by_owner) EXPECT_TRUE(row["short_code"].is_string()) << row.dump();
}

TEST_F(InvitesTest, RegistrationUsesTheInvitationOnce) {
  const Reply created = create("admin");
  const Reply joined = register_with("invite_token", token_of(created), "new@example.com");
  ASSERT_EQ(joined.status, 201u) << joined.body;
  EXPECT_EQ(joined.json["user"]["user_type"], "sub");
  EXPECT_EQ(joined.json["user"]["role"], "admin");
  EXPECT_EQ(joined.json["user"]["team_id"], owner.user["team_id"]);

  // Both tries use a new address, so the refusal cannot come from a duplicate account. Using the
  // token must also spend the short code.
  EXPECT_EQ(register_with("invite_token", token_of(created), "other@example.com").error(),
            "invalid_invite");
  EXPECT_EQ(register_with("invite_code", created.json["short_code"], "other@example.com").error(),
            "invalid_invite");
  const json items = list();
  EXPECT_EQ(items[0]["status"], "used");
  EXPECT_TRUE(items[0]["used_at"].is_number());
  // A used invitation cannot be revoked: the answer is a conflict, and not the not_found that an
  // unknown id gets.
  const Reply revoked = revoke(items[0]["id"]);
  EXPECT_EQ(revoked.status, 409u);
  EXPECT_EQ(revoked.error(), "invite_already_used");
}

TEST_F(InvitesTest, RevokedInvitationStopsWorking) {
  const Reply created = create();
  ASSERT_EQ(revoke(created.json["id"]).status, 200u);
  EXPECT_EQ(list()[0]["status"], "revoked");
  // The token is tried on the preview and the code on sign-up, so revoking is seen to stop both
  // keys and both endpoints.
  EXPECT_EQ(client.get("/api/v1/team/invites/preview?token=" + token_of(created)).error(),
            "invalid_invite");
  EXPECT_EQ(register_with("invite_code", created.json["short_code"], "n@example.com").error(),
            "invalid_invite");
  EXPECT_EQ(revoke(999999).error(), "not_found");
}

TEST_F(InvitesTest, AtMostTwentyActiveInvitations) {
  // Keeps the id of one of the twenty, so that revoking it can show that a place becomes free
  // again.
  long long first = 0;
  for (int i = 0; i < 20; ++i) {
    const Reply created = create();
    ASSERT_EQ(created.status, 201u) << i;
    if (i == 0) first = created.json["id"];
  }
  const Reply refused = create();
  EXPECT_EQ(refused.status, 409u);
  EXPECT_EQ(refused.error(), "invite_limit_reached");
  ASSERT_EQ(revoke(first).status, 200u);
  EXPECT_EQ(create().status, 201u);
}

TEST_F(InvitesTest, ExpiredInvitationIsListedAsExpiredAndRefused) {
  const Reply created = create();
  // This one invitation stays in the table for the rest of the test. If it still counted, the last
  // of the twenty created below would be refused.
  age(created.json["id"]);
  EXPECT_EQ(list()[0]["status"], "expired");
  EXPECT_EQ(
      client
          .get("/api/v1/team/invites/preview?code=" + created.json["short_code"].get<std::string>())
          .error(),
      "invalid_invite");
  EXPECT_EQ(register_with("invite_token", token_of(created), "late@example.com").error(),
            "invalid_invite");
  // Expired invitations no longer count against the limit.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(create().status, 201u);
}

}  // namespace
}  // namespace zemko::test
