// The team's usage for owner and admins: each grouping against sums made here from the records
// reported, in several time zones and spans, and who may read it.
#include <gtest/gtest.h>

#include <ctime>
#include <map>

#include "support/team.hpp"
#include "support/test_database.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;

constexpr long long first_record = 1767225600 + 1234;  // 2026-01-01 00:20:34 UTC
constexpr int record_count = 90;
// The empty name is a model like the others here: its records must form a group of their own under
// "".
const std::string models[] = {"gpt-5", "claude-sonnet-4-5", ""};

struct Reported {
  long long user_id;
  json record;
};

// The kinds grow at different rates, so that sums put under the wrong kind do not match. Record
// 10, for example, has input 111, cached 3, cacheWrite 0, output 30 and reasoning 2.
json tokens_of(int i) {
  return {{"input", i * 11 + 1},
          {"cached", i % 7},
          {"cacheWrite", i % 5},
          {"output", i * 3},
          {"reasoning", i % 4}};
}

// Adds one record to a group. A group that a map has just created is null and gets its empty shape
// first, so callers can index a map by a new key and pass the result straight in.
void add_tokens(json& sums, const json& tokens) {
  if (sums.is_null()) sums = {{"tokens", json::object()}, {"count", 0}};
  for (const auto& [kind, count] : tokens.items()) {
    sums["tokens"][kind] = sums["tokens"].value(kind, 0LL) + count.get<long long>();
  }
  sums["count"] = sums["count"].get<long long>() + 1;
}

std::string local_day(long long at, long long offset_minutes) {
  // Shifts the time by the offset, then cuts it down to a multiple of 86400. The second modulo
  // keeps the remainder positive for times before 1970, since % takes the sign of its left side.
  // The first record at offset -300 is 19:20:34 on the day before, so its day is 2025-12-31.
  const std::time_t day_start = static_cast<std::time_t>(
      (at + offset_minutes * 60 - ((at + offset_minutes * 60) % 86400 + 86400) % 86400));
  std::tm date{};
  // gmtime_r adds no time zone of the machine: the offset is already in the value.
  gmtime_r(&day_start, &date);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &date);
  return text;
}

// [{key_name: key, "tokens", "count"}] from sums kept by key, in key order.
template <typename Key>
json shares(const std::map<Key, json>& sums, const char* key_name) {
  // The order matters because the tests compare whole arrays: ids ascending, "" before the named
  // models, and days by date, which their year-first text sorts correctly.
  json items = json::array();
  for (const auto& [key, sum] : sums) {
    json item = sum;
    item[key_name] = key;
    items.push_back(item);
  }
  return items;
}

// Starts each test with two teams and their stored records. The accounts are made in the order
// they are declared, so owner has to stay above admin and member, which are added with its token.
class TeamUsageTest : public ::testing::Test, protected ServiceFixture {
 protected:
  Account owner = register_owner(client, "owner@team-usage.example");
  Account admin = add_member(client, owner, "admin@team-usage.example", "admin");
  Account member = add_member(client, owner, "member@team-usage.example");
  Account stranger = register_owner(client, "stranger@elsewhere.example", "Elsewhere");
  std::vector<Reported> reported;

  // Records of every member of the team, hours apart over a week, and as many of another team's
  // in the same span, which the team's sums must never hold.
  void SetUp() override {
    const Account* reporters[] = {&owner, &admin, &member};
    std::map<const Account*, json> batches;
    // The member changes with every record and the model with every third, so nine records go
    // through each pairing of the three members with the three models, and the 90 records hold
    // each pairing ten times. At 6917 seconds apart they cover a little over seven days and drift
    // through the hours of the day.
    for (int i = 0; i < record_count; ++i) {
      const Account* who = reporters[i % 3];
      json record = {{"occurredAt", first_record + i * 6917LL},
                     {"model", models[(i / 3) % 3]},
                     {"tokens", tokens_of(i)}};
      batches[who].push_back(record);
      batches[&stranger].push_back(record);
      // Only the team's own records are kept for the expected sums; the stranger's copies go to
      // the service alone.
      reported.push_back({who->id(), record});
    }
    for (const auto& [who, records] : batches) {
      const Reply stored =
          client.send("POST", "/api/v1/usage/records", json{{"records", records}}, who->token);
      // A fatal failure in SetUp keeps the test body from running on half the records.
      ASSERT_EQ(stored.status, 201u) << stored.body;
    }
  }

  // The answer the team's call must give, made from the records as reported.
  json expected(long long from, long long to, long long offset_minutes) const {
    // Starts as an object with a count of 0 rather than null, so that a span without records still
    // has a count to compare.
    json totals = {{"tokens", json::object()}, {"count", 0}};
    std::map<long long, json> members;
    std::map<std::string, json> by_model;
    std::map<std::string, json> days;
    json accounts;
    for (const Reported& r : reported) {
      const long long at = r.record["occurredAt"];
      // Both ends belong to the span, so from equal to to selects one second.
      if (at < from || at > to) continue;
      const json& tokens = r.record["tokens"];
      add_tokens(totals, tokens);
      add_tokens(members[r.user_id], tokens);
      add_tokens(by_model[r.record["model"]], tokens);
      add_tokens(days[local_day(at, offset_minutes)], tokens);
      add_tokens(accounts, tokens);
    }
    json answer = totals;
    answer["byMember"] = shares(members, "userId");
    answer["byAiAccount"] = json::array();
    // The reports name no account, so all of them fall into a single group, and without records
    // there is no group at all.
    if (totals["count"] != 0) {
      accounts["aiAccountId"] = nullptr;  // desktop reports name no AI account
      answer["byAiAccount"].push_back(accounts);
    }
    answer["byModel"] = shares(by_model, "model");
    answer["byDay"] = shares(days, "day");
    if (totals["count"] == 0) {
      // With nothing added, tokens would be an empty object, while the answer names each kind with
      // a zero.
      answer["tokens"] = {{"input", 0}, {"cached", 0}, {"cacheWrite", 0}, {"output", 0}, {"reasoning", 0}};
    }
    return answer;
  }

  Reply team_usage(long long from, long long to, const std::string& offset,
                   const Account& who) const {
    std::string target =
        "/api/v1/usage/team?from=" + std::to_string(from) + "&to=" + std::to_string(to);
    // The offset is passed as text so that an empty one can leave the parameter out and bring the
    // service's default into play.
    if (!offset.empty()) target += "&utcOffset=" + offset;
    return client.get(target, who.token);
  }
};

TEST_F(TeamUsageTest, EachGroupingAddsUpTheRecordsOfItsSpanInTheCallersTimeZone) {
  const long long last_record = first_record + (record_count - 1) * 6917LL;
  struct Case {
    const char* name;
    long long from;
    long long to;
    long long offset;
  };
  // The offsets include ones that are not whole hours, such as 345 for 5 h 45 min. The cut span
  // keeps records 6 to 77, 72 in all. The single second holds record 5 alone: the member's, for
  // claude-sonnet-4-5, with input 56. The last span ends one second before the first record.
  const Case cases[] = {
      {"every record, days in UTC", first_record, last_record, 0},
      {"every record, UTC+08:00", first_record, last_record, 480},
      {"every record, UTC-05:00", first_record, last_record, -300},
      {"every record, UTC+05:45", first_record, last_record, 345},
      {"every record, UTC+12:45", first_record, last_record, 765},
      {"every record, UTC-12:00", first_record, last_record, -720},
      {"a span cut inside days and seconds", first_record + 40001, last_record - 77777, 480},
      {"one second holding a record", first_record + 6917 * 5, first_record + 6917 * 5, 60},
      {"a span without records", first_record - 86400, first_record - 1, 0},
  };
  for (const Case& c : cases) {
    const Reply reply = team_usage(c.from, c.to, std::to_string(c.offset), admin);
    ASSERT_EQ(reply.status, 200u) << c.name << ": " << reply.body;
    const json want = expected(c.from, c.to, c.offset);
    EXPECT_EQ(reply.json["tokens"], want["tokens"]) << c.name;
    EXPECT_EQ(reply.json["count"], want["count"]) << c.name;
    // Arrays are equal only with the same items in the same order, so a missing, extra or
    // misplaced group fails.
    for (const char* grouping : {"byMember", "byAiAccount", "byModel", "byDay"}) {
      EXPECT_EQ(reply.json[grouping], want[grouping]) << c.name << " " << grouping;
    }
  }
  // Without an offset the days are UTC's.
  EXPECT_EQ(team_usage(first_record, last_record, "", owner).json["byDay"],
            expected(first_record, last_record, 0)["byDay"]);
}

// A database that holds records from before the team's sums were kept gets them made from its
// records when the service starts: the same answer as sums kept record by record.
TEST_F(TeamUsageTest, SumsOfRecordsStoredBeforeTheyWereKeptAreMadeAtStart) {
  const long long last_record = first_record + (record_count - 1) * 6917LL;
  const std::string query = "/api/v1/usage/team?from=" + std::to_string(first_record) +
                            "&to=" + std::to_string(last_record) + "&utcOffset=480";
  const Reply kept = client.get(query, owner.token);
  ASSERT_EQ(kept.status, 200u) << kept.body;
  // Stopped before its tables are taken away. The tables, the columns and the row of version 13 go
  // together, so that the next start has that migration to apply again, over records that are
  // already there.
  service.stop();
  for (const char* undo : {"DROP TABLE team_usage_series", "DROP TABLE team_usage_buckets",
                           "DROP TABLE budget_months",
                           "ALTER TABLE ai_accounts DROP COLUMN monthly_token_budget",
                           "ALTER TABLE users DROP COLUMN monthly_token_budget",
                           "DELETE FROM schema_migrations WHERE version = 13"}) {
    execute_sql(dir.path(), undo);
  }
  ServiceProcess restarted(dir.path());
  // The new process has a port of its own and so needs a new client; the owner's token from before
  // the restart is used again.
  const Reply made = HttpClient(restarted.port()).get(query, owner.token);
  ASSERT_EQ(made.status, 200u) << made.body;
  // The first comparison shows that both ways of making the sums agree, the second that they are
  // right. Whole answers are compared here, so a field added to the answer has to be added to
  // expected too.
  EXPECT_EQ(made.json, kept.json);
  EXPECT_EQ(made.json, expected(first_record, last_record, 480));
}

TEST_F(TeamUsageTest, OwnerAndAdminsReadItMembersDoNot) {
  const long long to = first_record + 86400;
  EXPECT_EQ(team_usage(first_record, to, "0", owner).status, 200u);
  EXPECT_EQ(team_usage(first_record, to, "0", admin).status, 200u);
  const Reply refused = team_usage(first_record, to, "0", member);
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(refused.error(), "forbidden");
  // The other team sees its own records only, all as its owner's.
  const json elsewhere = team_usage(first_record, to, "0", stranger).json;
  // Checked fatally first, because indexing an empty constant array would be undefined.
  ASSERT_EQ(elsewhere["byMember"].size(), 1u);
  EXPECT_EQ(elsewhere["byMember"][0]["userId"], stranger.id());
  // The permission the service reports has to agree with what the call above allowed.
  EXPECT_EQ(client.get("/api/v1/me/permissions", member.token).json["view_team_usage"], false);
  EXPECT_EQ(client.get("/api/v1/me/permissions", admin.token).json["view_team_usage"], true);
}

TEST_F(TeamUsageTest, RefusesSpansAndOffsetsOutsideTheirRange) {
  struct Case {
    const char* name;
    std::string query;
    unsigned status;
    const char* error;
  };
  // One day less a second, a valid span, so in the offset cases only the offset can be the reason
  // for the refusal.
  const std::string span = "from=1767225600&to=1767311999";
  // Offsets are minutes: 1440 is 24 hours, and 7 is not a multiple of 15. The span past the limit
  // is too long by a single second.
  const Case cases[] = {
      {"no span", "utcOffset=0", 400, "missing_param"},
      {"no end", "from=1767225600", 400, "missing_param"},
      {"an offset of no quarter hour", span + "&utcOffset=7", 400, "invalid_request"},
      {"an offset of a whole day", span + "&utcOffset=1440", 400, "invalid_request"},
      {"an offset past a day behind", span + "&utcOffset=-1440", 400, "invalid_request"},
      {"an offset that is no number", span + "&utcOffset=east", 400, "invalid_request"},
      {"a span past 92 days", "from=1767225600&to=" + std::to_string(1767225600 + 92 * 86400 + 1),
       400, "invalid_request"},
      {"a span ending before it starts", "from=1767311999&to=1767225600", 400, "invalid_request"},
  };
  for (const Case& c : cases) {
    // Asked as the owner, so that a missing permission cannot hide the error about the parameters.
    const Reply reply = client.get("/api/v1/usage/team?" + c.query, owner.token);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    EXPECT_EQ(reply.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace zemko::test
