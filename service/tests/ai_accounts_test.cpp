// AI accounts: list queries, validation, the recycle bin's states, quota, and groups.
#include "support/ai_accounts.hpp"

#include <gtest/gtest.h>

namespace zemko::test {
namespace {

using nlohmann::json;

// Drives the AI account and group endpoints as a team's owner: listing with filters and pages,
// creating and updating with validation, revisions, the recycle bin, the quota and groups.
// Requests go through `act`, or through the support helpers where another team is involved, and
// the replies are compared with tables of expected results. Tests that walk through states reuse
// one account, so their steps depend on the ones before. Several also read the list afterwards to
// confirm what refused or completed calls left behind.
class AiAccountsTest : public ::testing::Test, protected ServiceFixture {
 protected:
  Account owner = register_owner(client, "boss@example.com");

  // For an account with id 7, path(account, "/pin") gives "/api/v1/ai-accounts/7/pin"; without a
  // tail it is the account itself.
  std::string path(const json& account, const std::string& tail = "") {
    return "/api/v1/ai-accounts/" + std::to_string(account["id"].get<long long>()) + tail;
  }
  Reply act(const std::string& method, const std::string& target,
            const std::optional<json>& body = std::nullopt) {
    return client.send(method, target, body, owner.token);
  }
  // Keeps the order of the reply, so expectations built on it cover sorting too.
  std::vector<std::string> names(const std::string& query) {
    const Reply reply = list_accounts(client, owner.token, query);
    EXPECT_EQ(reply.status, 200u) << query << ": " << reply.body;
    std::vector<std::string> found;
    for (const json& item : reply.json["items"]) found.push_back(item["name"]);
    return found;
  }
};

TEST_F(AiAccountsTest, ListFiltersSearchAndOrder) {
  // The creation order below matters, since the expected lists rely on it. The accounts differ in
  // type, scope, pin, group and recycle bin state, so a filter that was ignored would return too
  // many names.
  const json alpha = create_account(client, owner.token, account_body("Alpha One"));
  create_account(client, owner.token,
                 account_body("beta", {{"account", "Beta-Login@p.example"},
                                       {"aiType", "claude"},
                                       {"accountType", "REMOTE"},
                                       {"usageScope", "CLOUD_SYNC"}}));
  const json gamma =
      create_account(client, owner.token, account_body("Gamma", {{"aiType", "workbuddy"}}));
  const json delta = create_account(client, owner.token, account_body("Delta"));
  create_account(client, owner.token, account_body("Sale 100%"));
  ASSERT_EQ(act("POST", path(alpha, "/pin"), json{{"pinned", true}}).status, 200u);
  ASSERT_EQ(act("DELETE", path(delta)).status, 200u);
  const json group = act("POST", "/api/v1/ai-account-groups", json{{"name", "G"}}).json["group"];
  ASSERT_EQ(act("PUT", path(gamma, "/group"), json{{"groupId", group["id"]}}).status, 200u);
  const std::string group_id = std::to_string(group["id"].get<long long>());

  using Names = std::vector<std::string>;
  // Pinned accounts lead, then the newest first: "Alpha One" is the oldest but pinned. Gamma was
  // put in a group after "Sale 100%" was created and still follows it, so a later change does not
  // move an account up. Delta is in the recycle bin and missing.
  const Names live = {"Alpha One", "Sale 100%", "Gamma", "beta"};
  // Queries are URL-encoded: "+gam+" arrives as " gam " and is trimmed, "100%25" as "100%". "_"
  // must match literally; as an SQL wildcard it would match every name. "%0A" is a line feed: were
  // beta's name and login joined by one, "beta", line feed, "beta-login" would contain the
  // searched text. Without `trash` only live accounts are searched, so status=trashed alone finds
  // nothing. Blank filters count as absent.
  const std::vector<std::pair<std::string, Names>> cases = {
      {"", live},
      {"page=1&size=20", live},
      {"q=ALPHA", {"Alpha One"}},
      {"q=beta-login", {"beta"}},
      {"q=+gam+", {"Gamma"}},
      {"q=100%25", {"Sale 100%"}},
      {"q=_", {}},
      // Within the name or within the account, never across the two.
      {"q=a%0Abeta", {}},
      {"q=one%0Aalpha", {}},
      {"q=a&aiType=codex", {"Alpha One", "Sale 100%"}},
      {"aiType=claude", {"beta"}},
      {"accountType=REMOTE", {"beta"}},
      {"usageScope=CLOUD_SYNC", {"beta"}},
      {"usageScope=LOCAL&accountType=SELF_BUILT", {"Alpha One", "Sale 100%", "Gamma"}},
      {"status=active", live},
      {"status=trashed", {}},
      {"trash=false", live},
      {"trash=true", {"Delta"}},
      {"trash=true&status=trashed", {"Delta"}},
      {"trash=true&status=active", {}},
      {"pinned=true", {"Alpha One"}},
      {"pinned=false", {"Sale 100%", "Gamma", "beta"}},
      {"groupId=" + group_id, {"Gamma"}},
      {"groupId=999999", {}},
      {"q=&aiType=&status=&groupId=", live},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(names(query), expected) << query;

  // Fields with a fixed set of values have their own error codes; malformed flags, numbers and
  // page settings share invalid_request. Flags must be spelled "true" or "false", so "1" and "yes"
  // fail.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"aiType=gpt", "invalid_ai_type"},
      {"accountType=OWN", "invalid_account_type"},
      {"usageScope=ANY", "invalid_usage_scope"},
      {"status=gone", "invalid_status"},
      {"trash=yes", "invalid_request"},
      {"pinned=1", "invalid_request"},
      {"groupId=abc", "invalid_request"},
      {"page=0", "invalid_request"},
      {"size=0", "invalid_request"},
      {"size=101", "invalid_request"},
  };
  for (const auto& [query, code] : refused) {
    EXPECT_EQ(list_accounts(client, owner.token, query).error(), code) << query;
  }
}

TEST_F(AiAccountsTest, PagingEdges) {
  // `asked_page` goes into the query and `served_page` is what the reply reports; they differ when
  // the request lies past the end.
  struct Case {
    int accounts;
    int asked_page;
    long long served_page;
    long long total_pages;
    std::size_t items;
  };
  // With 20 per page, 20 accounts fill exactly one page and 21 need two. Asking for page 9 of 2
  // serves page 2 with its single item, and an empty team still reports one page.
  const std::vector<Case> cases = {
      {0, 1, 1, 1, 0},   {0, 5, 1, 1, 0},  {20, 1, 1, 1, 20}, {20, 2, 1, 1, 20},
      {21, 1, 1, 2, 20}, {21, 2, 2, 2, 1}, {21, 9, 2, 2, 1},
  };
  int team = 0;
  for (const Case& c : cases) {
    // A new team for each case, because accounts left by an earlier one would add to the total.
    // The counter keeps the sign-up addresses distinct.
    const Account boss = register_owner(client, "pager" + std::to_string(++team) + "@example.com");
    for (int i = 0; i < c.accounts; ++i) {
      create_account(client, boss.token, account_body("n" + std::to_string(i)));
    }
    const Reply reply =
        list_accounts(client, boss.token, "page=" + std::to_string(c.asked_page) + "&size=20");
    const std::string label =
        std::to_string(c.accounts) + " accounts, page " + std::to_string(c.asked_page);
    EXPECT_EQ(reply.json["total"], c.accounts) << label;
    EXPECT_EQ(reply.json["page"], c.served_page) << label;
    EXPECT_EQ(reply.json["totalPages"], c.total_pages) << label;
    EXPECT_EQ(reply.json["size"], 20) << label;
    // Must stop the test on a mismatch, as the check after it reads the first item.
    ASSERT_EQ(reply.json["items"].size(), c.items) << label;
    // Newest first puts n20 to n1 on page 1 and leaves the oldest, n0, for page 2.
    if (c.accounts == 21 && c.served_page == 2) {
      EXPECT_EQ(reply.json["items"][0]["name"], "n0");
    }
  }
}

TEST_F(AiAccountsTest, CreateAppliesDefaultsAndTrims) {
  // Sends just the three required fields, two of them padded with spaces or a tab, so everything
  // else in the reply is a default.
  const json saved =
      create_account(client, owner.token,
                     json{{"name", "  Main  "}, {"account", "\tme@x.io "}, {"aiType", "claude"}});
  EXPECT_EQ(saved["name"], "Main");
  EXPECT_EQ(saved["account"], "me@x.io");
  EXPECT_EQ(saved["platform"], nullptr);
  EXPECT_EQ(saved["accountType"], "SELF_BUILT");
  EXPECT_EQ(saved["usageScope"], "LOCAL");
  EXPECT_EQ(saved["supportedDevTools"], json::array());
  EXPECT_EQ(saved["autoRenew"], false);
  EXPECT_EQ(saved["pinned"], false);
  EXPECT_EQ(saved["lastLaunchedAt"], nullptr);
  // Revisions start at 1, which is why other tests send expectedRevision 1 for a record they have
  // just created.
  EXPECT_EQ(saved["revision"], 1);

  const json full = create_account(client, owner.token,
                                   account_body("Full", {{"platform", "chatgpt"},
                                                         {"supportedDevTools", {"CLI", "WEB"}},
                                                         {"autoRenew", true}}));
  EXPECT_EQ(full["platform"], "chatgpt");
  // The tools come back in the order they were sent.
  EXPECT_EQ(full["supportedDevTools"], json({"CLI", "WEB"}));
  EXPECT_EQ(full["autoRenew"], true);
  EXPECT_EQ(names("q=full")[0], "Full");
}

TEST_F(AiAccountsTest, CreateAndUpdateRefuseBadBodies) {
  const json existing = create_account(client, owner.token, account_body("Existing"));
  const std::string too_long(129, 'x');
  // A null, empty or blank required field counts as missing, while a value of the wrong type or
  // too long is invalid_request. The dev tools list must be an array of known names without
  // repeats. The last case is a body that is not an object at all.
  const std::vector<std::pair<json, std::string>> cases = {
      {account_body("x", {{"name", nullptr}}), "missing_param"},
      {account_body("x", {{"name", "   "}}), "missing_param"},
      {account_body("x", {{"name", too_long}}), "invalid_request"},
      {account_body("x", {{"name", 12}}), "invalid_request"},
      {account_body("x", {{"account", nullptr}}), "missing_param"},
      {account_body("x", {{"account", ""}}), "missing_param"},
      {account_body("x", {{"aiType", nullptr}}), "missing_param"},
      {account_body("x", {{"aiType", "gpt"}}), "invalid_ai_type"},
      {account_body("x", {{"platform", ""}}), "invalid_request"},
      {account_body("x", {{"platform", "openai"}}), "invalid_request"},
      {account_body("x", {{"accountType", "OWN"}}), "invalid_account_type"},
      {account_body("x", {{"usageScope", "EVERYWHERE"}}), "invalid_usage_scope"},
      {account_body("x", {{"supportedDevTools", "WEB"}}), "invalid_dev_tools"},
      {account_body("x", {{"supportedDevTools", {"IDE"}}}), "invalid_dev_tools"},
      {account_body("x", {{"supportedDevTools", {"WEB", "WEB"}}}), "invalid_dev_tools"},
      {account_body("x", {{"supportedDevTools", {1}}}), "invalid_dev_tools"},
      {account_body("x", {{"autoRenew", "yes"}}), "invalid_request"},
      {json::array(), "invalid_request"},
  };
  // Both endpoints must refuse a body with the same code, so each case runs as a create and as an
  // update.
  for (const auto& [body, code] : cases) {
    EXPECT_EQ(act("POST", "/api/v1/ai-accounts", body).error(), code) << body.dump();
    json update = body;
    // An update needs a revision; without it the reply could be missing_param for the wrong
    // reason. The array body is left alone because nlohmann::json throws when an array is indexed
    // by a string key.
    if (update.is_object()) update["expectedRevision"] = 1;
    EXPECT_EQ(act("PUT", path(existing), update).error(), code) << body.dump();
  }
  // Leaving the revision out and sending it as a string are told apart by their codes.
  EXPECT_EQ(act("PUT", path(existing), account_body("x")).error(), "missing_param");
  EXPECT_EQ(act("PUT", path(existing), account_body("x", {{"expectedRevision", "1"}})).error(),
            "invalid_request");
  // One account, still at revision 1: none of the refused requests created or changed anything.
  EXPECT_EQ(list_accounts(client, owner.token, "").json["total"], 1);
  EXPECT_EQ(list_accounts(client, owner.token, "").json["items"][0]["revision"], 1);
}

TEST_F(AiAccountsTest, UpdatesMoveTheRevisionAndRefuseStaleOnes) {
  const json account = create_account(client, owner.token, account_body("Old"));
  const Reply updated = act("PUT", path(account),
                            account_body("New", {{"aiType", "claude"}, {"expectedRevision", 1}}));
  ASSERT_EQ(updated.status, 200u) << updated.body;
  EXPECT_EQ(updated.json["aiAccount"]["name"], "New");
  EXPECT_EQ(updated.json["aiAccount"]["revision"], 2);
  // Sends revision 1 again, which was current before the update above and is stale now that the
  // account is at 2.
  EXPECT_EQ(act("PUT", path(account), account_body("Stale", {{"expectedRevision", 1}})).error(),
            "revision_conflict");

  ASSERT_EQ(act("POST", path(account, "/pin"), json{{"pinned", true}}).status, 200u);
  ASSERT_EQ(act("POST", path(account, "/launch")).status, 200u);
  const json listed = list_accounts(client, owner.token, "").json["items"][0];
  // Pinning and launching take no expected revision but still advance it, from 2 to 3 and then to
  // 4. A client holding revision 2 would therefore be refused on its next update.
  EXPECT_EQ(listed["revision"], 4);
  EXPECT_EQ(listed["pinned"], true);
  EXPECT_GT(listed["lastLaunchedAt"].get<long long>(), 0);
  // A missing flag is not read as false, and a string is not converted to one.
  EXPECT_EQ(act("POST", path(account, "/pin"), json::object()).error(), "missing_param");
  EXPECT_EQ(act("POST", path(account, "/pin"), json{{"pinned", "yes"}}).error(), "invalid_request");
}

TEST_F(AiAccountsTest, RecycleBinStates) {
  const json account = create_account(client, owner.token, account_body("Binned"));
  const json update = account_body("Binned", {{"expectedRevision", 1}});
  // One request and its expected outcome. The steps act on the same account, so their order is
  // part of the test.
  struct Step {
    std::string method;
    std::string tail;
    std::optional<json> body;
    std::string expected;  // "" for success
  };
  // The account goes from live to the recycle bin, back to live, into the bin again and is then
  // purged. While it is in the bin, updating, pinning, launching and regrouping are refused.
  // Purging and restoring a live account both answer not_trashed; once it is purged, they answer
  // not_found.
  const std::vector<Step> steps = {
      {"POST", "/restore", std::nullopt, "not_trashed"},
      {"DELETE", "/permanent", std::nullopt, "not_trashed"},
      {"DELETE", "", std::nullopt, ""},
      {"DELETE", "", std::nullopt, "already_trashed"},
      {"PUT", "", update, "account_trashed"},
      {"POST", "/pin", json{{"pinned", true}}, "account_trashed"},
      {"POST", "/launch", std::nullopt, "account_trashed"},
      {"PUT", "/group", json{{"groupId", nullptr}}, "account_trashed"},
      {"POST", "/restore", std::nullopt, ""},
      {"POST", "/restore", std::nullopt, "not_trashed"},
      {"DELETE", "", std::nullopt, ""},
      {"DELETE", "/permanent", std::nullopt, ""},
      {"DELETE", "/permanent", std::nullopt, "not_found"},
      {"POST", "/restore", std::nullopt, "not_found"},
  };
  for (const Step& step : steps) {
    const Reply reply = act(step.method, path(account, step.tail), step.body);
    const std::string label = step.method + " " + step.tail;
    if (step.expected.empty()) {
      EXPECT_EQ(reply.status, 200u) << label << ": " << reply.body;
    } else {
      EXPECT_EQ(reply.error(), step.expected) << label;
      // A record that is gone answers 404; a call that does not fit the account's present state
      // answers 409.
      EXPECT_EQ(reply.status, step.expected == "not_found" ? 404u : 409u) << label;
    }
  }
  EXPECT_EQ(list_accounts(client, owner.token, "trash=true").json["total"], 0);
  // An id that is not a number reads as a missing record, not as a malformed request.
  EXPECT_EQ(act("POST", "/api/v1/ai-accounts/abc/launch").error(), "not_found");
}

TEST_F(AiAccountsTest, QuotaCountsTheRecycleBin) {
  // Ends up holding the last account created, which is then trashed and purged to free a place.
  json last;
  for (int i = 0; i < 1000; ++i)
    last = create_account(client, owner.token, account_body("q" + std::to_string(i)));
  // The team holds 1000 accounts here, so the next one is refused. Trashing one leaves the count
  // at 1000 and the refusal stands; purging it brings the count to 999, and the create succeeds.
  EXPECT_EQ(act("POST", "/api/v1/ai-accounts", account_body("over")).error(), "quota_exceeded");
  ASSERT_EQ(act("DELETE", path(last)).status, 200u);
  EXPECT_EQ(act("POST", "/api/v1/ai-accounts", account_body("over")).error(), "quota_exceeded");
  ASSERT_EQ(act("DELETE", path(last, "/permanent")).status, 200u);
  EXPECT_EQ(act("POST", "/api/v1/ai-accounts", account_body("over")).status, 201u);
  // Another team has its own quota.
  const Account other = register_owner(client, "other@example.com");
  EXPECT_EQ(client.send("POST", "/api/v1/ai-accounts", account_body("x"), other.token).status,
            201u);
}

TEST_F(AiAccountsTest, GroupsNameCountMoveAndDelete) {
  // Takes the name as JSON rather than a string, so null and a number can be sent as well.
  const auto create_group = [&](const json& name) {
    return act("POST", "/api/v1/ai-account-groups", json{{"name", name}});
  };
  const Reply created = create_group("  Team A ");
  ASSERT_EQ(created.status, 201u) << created.body;
  const json group = created.json["group"];
  EXPECT_EQ(group["name"], "Team A");
  EXPECT_EQ(group["accountCount"], 0);
  const std::string group_path =
      "/api/v1/ai-account-groups/" + std::to_string(group["id"].get<long long>());
  // "team a" collides with the stored "Team A" because names are compared without regard to case.
  // 65 characters are too many, while the 64 sent after this table are accepted.
  const std::vector<std::pair<json, std::string>> bad_names = {
      {"team a", "group_name_taken"}, {"   ", "missing_param"},
      {nullptr, "missing_param"},     {std::string(65, 'g'), "invalid_request"},
      {7, "invalid_request"},
  };
  for (const auto& [name, code] : bad_names) EXPECT_EQ(create_group(name).error(), code) << name;
  ASSERT_EQ(create_group(std::string(64, 'g')).status, 201u);

  // Changing just the case of a group's own name is allowed: the group does not conflict with
  // itself.
  const Reply renamed = act("PUT", group_path, json{{"name", "TEAM A"}, {"expectedRevision", 1}});
  ASSERT_EQ(renamed.status, 200u) << renamed.body;
  EXPECT_EQ(renamed.json["group"]["revision"], 2);
  EXPECT_EQ(act("PUT", group_path, json{{"name", "Z"}, {"expectedRevision", 1}}).error(),
            "revision_conflict");
  // Collides with the group of 64 lower-case letters created above. The revision sent, 2, is the
  // current one, so the name is what gets refused.
  EXPECT_EQ(
      act("PUT", group_path, json{{"name", std::string(64, 'G')}, {"expectedRevision", 2}}).error(),
      "group_name_taken");
  EXPECT_EQ(
      act("PUT", "/api/v1/ai-account-groups/999999", json{{"name", "Z"}, {"expectedRevision", 1}})
          .error(),
      "group_not_found");

  const json in_group = create_account(client, owner.token, account_body("In"));
  const json binned = create_account(client, owner.token, account_body("Binned"));
  // Both accounts join the group while live, since a binned account refuses a group change.
  for (const json* account : {&in_group, &binned}) {
    ASSERT_EQ(act("PUT", path(*account, "/group"), json{{"groupId", group["id"]}}).status, 200u);
  }
  ASSERT_EQ(act("DELETE", path(binned)).status, 200u);
  EXPECT_EQ(act("PUT", path(in_group, "/group"), json{{"groupId", 999999}}).error(),
            "group_not_found");
  // Leaving groupId out is an error, unlike an explicit null, which takes the account out of its
  // group.
  EXPECT_EQ(act("PUT", path(in_group, "/group"), json::object()).error(), "missing_param");
  const json groups = client.get("/api/v1/ai-account-groups?page=1&size=20", owner.token).json;
  EXPECT_EQ(groups["total"], 2);
  // Two accounts belong to the group, but the one in the recycle bin is not counted.
  EXPECT_EQ(groups["items"][0]["accountCount"], 1);

  ASSERT_EQ(act("DELETE", group_path).status, 200u);
  EXPECT_EQ(act("DELETE", group_path).error(), "group_not_found");
  // Deleting the group keeps its accounts and clears their group, for the live one and for the one
  // in the recycle bin.
  const json after = list_accounts(client, owner.token, "").json["items"][0];
  EXPECT_EQ(after["name"], "In");
  EXPECT_EQ(after["groupId"], nullptr);
  EXPECT_EQ(list_accounts(client, owner.token, "trash=true").json["items"][0]["groupId"], nullptr);

  const json regrouped =
      act("POST", "/api/v1/ai-account-groups", json{{"name", "B"}}).json["group"];
  ASSERT_EQ(act("PUT", path(in_group, "/group"), json{{"groupId", regrouped["id"]}}).status, 200u);
  // An explicit null removes the account from a group that still exists, as opposed to the group
  // being deleted from under it.
  const Reply out = act("PUT", path(in_group, "/group"), json{{"groupId", nullptr}});
  ASSERT_EQ(out.status, 200u);
  EXPECT_EQ(out.json["aiAccount"]["groupId"], nullptr);
}

}  // namespace
}  // namespace zemko::test
