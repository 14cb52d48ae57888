// Who sees and manages which AI accounts, groups and binds.
#include <gtest/gtest.h>

#include <functional>

#include "support/ai_accounts.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;

// Sends API requests as five accounts and checks what each may see, launch or change: the owner,
// an admin, a member bound to one AI account, a member bound to none, and the owner of another
// team. GoogleTest builds the fixture anew for each test, so the tests share no records and can
// run in any order. The fresh_ helpers make records as the owner and return their paths, which
// lets a test act on them as someone else. Refusals are compared by error code, and in the two
// permission tables by HTTP status too.
std::string id_of(const json& record) { return std::to_string(record["id"].get<long long>()); }

class AiAccessTest : public ::testing::Test, protected ServiceFixture {
 protected:
  // Members are initialised in declaration order, and the later ones use the earlier: the team's
  // members need the owner's token, and the bind needs both `shared` and `bound`. Moving one above
  // what it uses would read an object not built yet.
  Account owner = register_owner(client, "boss@example.com");
  Account admin = add_member(client, owner, "admin@example.com", "admin");
  Account bound = add_member(client, owner, "bound@example.com");
  Account unbound = add_member(client, owner, "unbound@example.com");
  Account outsider = register_owner(client, "outsider@example.com", "Elsewhere");
  json shared = create_account(client, owner.token, account_body("Shared"));
  json hidden = create_account(client, owner.token, account_body("Hidden"));
  // The one bind every test starts with, `shared` to `bound`. `hidden` has none, so bind totals in
  // the tests count from 1.
  json bind = client
                  .send("POST", "/api/v1/user-ai-account-binds",
                        json{{"aiAccountId", shared["id"]}, {"userId", bound.id()}}, owner.token)
                  .json["bind"];
  // Numbers the records made during a test. All helpers draw on the same counter, so no two names
  // repeat within a team, which matters for groups because their names must be unique.
  int fresh = 0;

  // Returns the account's path rather than its JSON, so callers can append "/restore" or
  // "/permanent". With `trashed`, the owner moves the account to the recycle bin first, the state
  // those two calls need.
  std::string fresh_account(bool trashed = false) {
    const json account =
        create_account(client, owner.token, account_body("f" + std::to_string(++fresh)));
    if (trashed)
      client.send("DELETE", "/api/v1/ai-accounts/" + id_of(account), std::nullopt, owner.token);
    return "/api/v1/ai-accounts/" + id_of(account);
  }
  std::string fresh_group() {
    return "/api/v1/ai-account-groups/" +
           id_of(client
                     .send("POST", "/api/v1/ai-account-groups",
                           json{{"name", "g" + std::to_string(++fresh)}}, owner.token)
                     .json["group"]);
  }
  // Binds a new account to `unbound`, so the pair cannot exist already and the list of `bound`
  // stays as the fixture left it.
  std::string fresh_bind() {
    const json account =
        create_account(client, owner.token, account_body("b" + std::to_string(++fresh)));
    return "/api/v1/user-ai-account-binds/" +
           id_of(client
                     .send("POST", "/api/v1/user-ai-account-binds",
                           json{{"aiAccountId", account["id"]}, {"userId", unbound.id()}},
                           owner.token)
                     .json["bind"]);
  }
  // Names in the order the service lists them, so comparing the result checks the order as well as
  // the content.
  std::vector<std::string> listed(const Account& actor) {
    const Reply reply = list_accounts(client, actor.token, "");
    std::vector<std::string> names;
    for (const json& item : reply.json["items"]) names.push_back(item["name"]);
    return names;
  }
};

TEST_F(AiAccessTest, MembersSeeAndLaunchOnlyBoundAccounts) {
  using Names = std::vector<std::string>;
  // "Hidden" was created after "Shared" and comes first: the newer account leads.
  EXPECT_EQ(listed(owner), (Names{"Hidden", "Shared"}));
  EXPECT_EQ(listed(admin), (Names{"Hidden", "Shared"}));
  EXPECT_EQ(listed(bound), (Names{"Shared"}));
  EXPECT_EQ(listed(unbound), Names{});
  EXPECT_EQ(listed(outsider), Names{});

  const auto launch = [&](const json& account, const Account& actor) {
    return client.send("POST", "/api/v1/ai-accounts/" + id_of(account) + "/launch", std::nullopt,
                       actor.token);
  };
  for (const Account* actor : {&owner, &admin, &bound})
    EXPECT_EQ(launch(shared, *actor).status, 200u);
  // An account the caller may not use answers not_found rather than forbidden, the same to a team
  // member as to a stranger, so the reply does not reveal that the account exists.
  EXPECT_EQ(launch(shared, unbound).error(), "not_found");
  EXPECT_EQ(launch(shared, outsider).error(), "not_found");
  EXPECT_EQ(launch(hidden, bound).error(), "not_found");
  // The admin has no bind to `hidden`; the role alone is enough.
  EXPECT_EQ(launch(hidden, admin).status, 200u);

  // A removed member's binds give nothing and are not listed.
  ASSERT_EQ(client
                .send("DELETE", "/api/v1/sub-users/" + std::to_string(bound.id()), std::nullopt,
                      owner.token)
                .status,
            200u);
  EXPECT_EQ(client.get("/api/v1/user-ai-account-binds?page=1&size=100", owner.token).json["total"],
            0);
}

TEST_F(AiAccessTest, ManagementBelongsToOwnerAndAdmins) {
  struct Call {
    std::string label;
    std::string method;
    // A function rather than a string, because it runs once per actor. The owner's trash or purge
    // uses up its target, and the admin's call needs another one to succeed.
    std::function<std::string()> path;
    json body;
    std::array<std::string, 3> expected;  // owner, admin, member (bound)
  };
  // Wraps a path that needs no new record. The inner lambda copies `p`, which is gone once the
  // outer call returns.
  const auto fixed = [](std::string p) { return [p] { return p; }; };
  const std::string fb = "forbidden";
  const std::string account_path = "/api/v1/ai-accounts/" + id_of(shared);
  // An empty expected code means success. The fixed expectedRevision of 1 fits because each
  // request gets a record of its own: the update row runs on accounts f1, f2 and f3, all still at
  // revision 1.
  const std::vector<Call> calls = {
      {"create", "POST", fixed("/api/v1/ai-accounts"), account_body("New"), {"", "", fb}},
      {"update",
       "PUT",
       [&] { return fresh_account(); },
       account_body("U", {{"expectedRevision", 1}}),
       {"", "", fb}},
      {"pin", "POST", [&] { return account_path + "/pin"; }, json{{"pinned", true}}, {"", "", fb}},
      {"group move",
       "PUT",
       fixed(account_path + "/group"),
       json{{"groupId", nullptr}},
       {"", "", fb}},
      {"trash", "DELETE", [&] { return fresh_account(); }, nullptr, {"", "", fb}},
      {"restore", "POST", [&] { return fresh_account(true) + "/restore"; }, nullptr, {"", "", fb}},
      {"purge",
       "DELETE",
       [&] { return fresh_account(true) + "/permanent"; },
       nullptr,
       {"", "", fb}},
      {"list groups",
       "GET",
       fixed("/api/v1/ai-account-groups?page=1&size=20"),
       nullptr,
       {"", "", fb}},
      {"create group", "POST", fixed("/api/v1/ai-account-groups"), json::object(), {"", "", fb}},
      {"rename group",
       "PUT",
       [&] { return fresh_group(); },
       json{{"name", "R"}, {"expectedRevision", 1}},
       {"", "", fb}},
      {"delete group", "DELETE", [&] { return fresh_group(); }, nullptr, {"", "", fb}},
      {"create bind", "POST", fixed("/api/v1/user-ai-account-binds"), nullptr, {"", "", fb}},
      {"delete bind", "DELETE", [&] { return fresh_bind(); }, nullptr, {"", "", fb}},
  };
  // The order must match the columns of `expected`, as one index reads both.
  const std::array<const Account*, 3> actors = {&owner, &admin, &bound};
  for (const Call& c : calls) {
    for (std::size_t i = 0; i < actors.size(); ++i) {
      json body = c.body;
      // Matched by label, so renaming a row in the table would skip this step. Without a new name
      // per actor, the admin's request would repeat the owner's and fail with group_name_taken.
      if (c.label == "create group" || c.label == "rename group") {
        body["name"] = "n" + std::to_string(++fresh);
      }
      // A new account per actor keeps the second successful call from ending in bind_exists.
      if (c.label == "create bind") {
        body = {{"aiAccountId", create_account(client, owner.token, account_body("c"))["id"]},
                {"userId", unbound.id()}};
      }
      // A null body in the table means the request is sent without one.
      const Reply reply =
          client.send(c.method, c.path(), body.is_null() ? std::nullopt : std::optional(body),
                      actors[i]->token);
      if (c.expected[i].empty()) {
        // Creating and changing answer different success codes, so the whole 2xx range passes.
        EXPECT_TRUE(reply.status >= 200 && reply.status < 300)
            << c.label << " by " << i << ": " << reply.body;
      } else {
        EXPECT_EQ(reply.error(), c.expected[i]) << c.label << " by " << i;
        EXPECT_EQ(reply.status, 403u) << c.label;
      }
    }
  }
}

// The caller here owns a team, so the role would permit these calls; the refusals come from the
// records belonging to another team.
TEST_F(AiAccessTest, AnotherTeamsRecordsReadAsMissing) {
  const std::string account_path = "/api/v1/ai-accounts/" + id_of(shared);
  const std::string group_path = fresh_group();
  const std::string bind_path = "/api/v1/user-ai-account-binds/" + id_of(bind);
  // Purging an account that is not in the recycle bin would answer not_trashed within its own
  // team; here it must be not_found, which gives nothing away about its state. Since no call may
  // succeed, the rows can share the same paths. The last row tries to bind a foreign account to
  // the caller's own user.
  const std::vector<std::tuple<std::string, std::string, json, std::string>> calls = {
      {"PUT", account_path, account_body("X", {{"expectedRevision", 1}}), "not_found"},
      {"POST", account_path + "/pin", json{{"pinned", true}}, "not_found"},
      {"DELETE", account_path, nullptr, "not_found"},
      {"DELETE", account_path + "/permanent", nullptr, "not_found"},
      {"PUT", group_path, json{{"name", "X"}, {"expectedRevision", 1}}, "group_not_found"},
      {"DELETE", group_path, nullptr, "group_not_found"},
      {"DELETE", bind_path, nullptr, "not_found"},
      {"POST", "/api/v1/user-ai-account-binds",
       json{{"aiAccountId", shared["id"]}, {"userId", outsider.id()}}, "not_found"},
  };
  for (const auto& [method, target, body, code] : calls) {
    const Reply reply = client.send(
        method, target, body.is_null() ? std::nullopt : std::optional(body), outsider.token);
    EXPECT_EQ(reply.error(), code) << method << " " << target;
    EXPECT_EQ(reply.status, 404u) << method << " " << target;
  }
  // The opposite mix: the caller's own account with a member of the other team.
  const json theirs = create_account(client, outsider.token, account_body("Theirs"));
  EXPECT_EQ(client
                .send("POST", "/api/v1/user-ai-account-binds",
                      json{{"aiAccountId", theirs["id"]}, {"userId", bound.id()}}, outsider.token)
                .error(),
            "not_found");
  // Zero shows both that neither attempt left a bind behind and that the first team's bind is not
  // counted.
  EXPECT_EQ(
      client.get("/api/v1/user-ai-account-binds?page=1&size=100", outsider.token).json["total"], 0);
}

TEST_F(AiAccessTest, BindsListFilterAndDuplicates) {
  const json second =
      client
          .send("POST", "/api/v1/user-ai-account-binds",
                json{{"aiAccountId", hidden["id"]}, {"userId", unbound.id()}}, admin.token)
          .json["bind"];
  EXPECT_EQ(second["userEmail"], "unbound@example.com");
  // Repeats the pair the fixture has already bound.
  EXPECT_EQ(client
                .send("POST", "/api/v1/user-ai-account-binds",
                      json{{"aiAccountId", shared["id"]}, {"userId", bound.id()}}, owner.token)
                .error(),
            "bind_exists");
  // Checks the status before reading the total, so a refused query shows its body in the failure
  // message.
  const auto total = [&](const Account& actor, const std::string& query) {
    const Reply reply = client.get("/api/v1/user-ai-account-binds?" + query, actor.token);
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return reply.json["total"].get<long long>();
  };
  const std::string uid = std::to_string(unbound.id());
  // The fixture's bind and `second` make 2. The account filter and the user filter each leave 1.
  EXPECT_EQ(total(owner, "page=1&size=100"), 2);
  EXPECT_EQ(total(owner, "aiAccountId=" + id_of(shared) + "&page=1&size=100"), 1);
  EXPECT_EQ(total(owner, "userId=" + uid + "&page=1&size=100"), 1);
  // A member's list covers their own binds only. Filtering by another user cannot widen it: the
  // answer is 0, not an error and not the other user's bind.
  EXPECT_EQ(total(bound, "page=1&size=100"), 1);
  EXPECT_EQ(total(bound, "userId=" + uid + "&page=1&size=100"), 0);
  const json mine =
      client.get("/api/v1/user-ai-account-binds?page=1&size=100", bound.token).json["items"][0];
  EXPECT_EQ(mine["aiAccountId"], shared["id"]);
  EXPECT_EQ(mine["userEmail"], "bound@example.com");
  // A malformed filter is refused; ignoring it would return the unfiltered list.
  EXPECT_EQ(client.get("/api/v1/user-ai-account-binds?userId=x", owner.token).error(),
            "invalid_request");

  // Deleting the account for good takes its binds along.
  client.send("DELETE", "/api/v1/ai-accounts/" + id_of(shared), std::nullopt, owner.token);
  // Purging works only from the recycle bin, hence the plain DELETE just before. Of the two binds,
  // the one on `hidden` remains.
  ASSERT_EQ(client
                .send("DELETE", "/api/v1/ai-accounts/" + id_of(shared) + "/permanent", std::nullopt,
                      owner.token)
                .status,
            200u);
  EXPECT_EQ(total(owner, "page=1&size=100"), 1);
}

}  // namespace
}  // namespace zemko::test
