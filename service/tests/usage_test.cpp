// Usage: reports with idempotency keys and record ids, spans, limits, and totals made by the
// database.
#include <gtest/gtest.h>

#include <thread>

#include "support/ai_accounts.hpp"
#include "support/team.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;

constexpr long long day = 86400;
constexpr long long start = 1704067200;  // a day's 00:00:00 (UTC)

// A record whose counts follow from its seed, with a different factor for each kind so that
// mixed-up kinds show. Seed 2 gives input 14, cached 6, cacheWrite 2, output 10 and reasoning 2.
json record(long long at, long long seed, const std::string& model = "m") {
  return {{"occurredAt", at},
          {"model", model},
          {"tokens",
           {{"input", seed * 7},
            {"cached", seed * 3},
            {"cacheWrite", seed},
            {"output", seed * 5},
            {"reasoning", seed % 4}}}};
}

// A record as the desktop side sends it, with the id it made.
json record_with_id(long long at, long long seed, const std::string& id) {
  json made = record(at, seed);
  made["id"] = id;
  return made;
}

// Gives each test a service and an owner. The three helpers act as the owner unless another
// account is passed.
class UsageTest : public ::testing::Test, protected ServiceFixture {
 protected:
  Account owner = register_owner(client, "boss@example.com");

  // Builds the request by hand because of its optional header: an empty key sends no
  // Idempotency-Key at all. The records are taken as any JSON, so that malformed batches can be
  // sent the same way.
  Reply report(const json& records, const std::string& key = "", const Account* who = nullptr) {
    std::map<std::string, std::string> headers = {
        {"Content-Type", "application/json"},
        {"Authorization", "Bearer " + (who ? who->token : owner.token)}};
    if (!key.empty()) headers["Idempotency-Key"] = key;
    return client.raw("POST", "/api/v1/usage/records", json{{"records", records}}.dump(), headers);
  }
  Reply summary(long long from, long long to, const Account* who = nullptr) {
    return client.get(
        "/api/v1/usage/summary?from=" + std::to_string(from) + "&to=" + std::to_string(to),
        who ? who->token : owner.token);
  }
  // Takes the query as text, which lets a test add a limit or leave one out.
  Reply records(const std::string& query, const Account* who = nullptr) {
    return client.get("/api/v1/usage/records?" + query, who ? who->token : owner.token);
  }
};

// Names every kind because add_tokens walks the kinds of the sums: one left out here would never
// be added up.
json zero_tokens() {
  return {{"input", 0}, {"cached", 0}, {"cacheWrite", 0}, {"output", 0}, {"reasoning", 0}};
}

void add_tokens(json& sums, const json& tokens) {
  // tokens must hold every kind that sums holds, since reading a missing key of a constant object
  // is undefined.
  for (auto& [kind, value] : sums.items())
    value = value.get<long long>() + tokens[kind].get<long long>();
}

TEST_F(UsageTest, TotalsEqualTheSumOfTheRecordsInTheSpan) {
  json batch = json::array();
  // 2593 seconds apart, the 400 records run from a day before start to almost eleven days after
  // it, so records lie on both sides of nearly every span below.
  for (long long i = 0; i < 400; ++i) batch.push_back(record(start - day + i * 2593, i + 1));
  // Several records in one second, and at the edges of the spans below.
  for (long long i = 0; i < 3; ++i) batch.push_back(record(start + 5000, 100 + i));
  batch.push_back(record(start, 1000));
  // The last second of the seventh day, which is also the inclusive end of the first span.
  batch.push_back(record(start + 7 * day - 1, 2000));
  // 405 records in two reports, since one report takes at most 500 and the parts are sent one
  // after the other.
  ASSERT_EQ(report(json(batch.begin(), batch.begin() + 250)).status, 201u);
  ASSERT_EQ(report(json(batch.begin() + 250, batch.end())).status, 201u);

  // Whole days, days cut at odd seconds, a span inside one quarter hour, a single second.
  const std::vector<std::pair<long long, long long>> spans = {
      {start, start + 7 * day - 1},       {start + 1234, start + 3 * day + 777},
      {start + 4990, start + 5010},       {start + 5000, start + 5000},
      {start - 3 * day, start - 2 * day}, {start + 1000, start + 20000},
      {start - day + 1, start + day - 1},
  };
  for (const auto& [from, to] : spans) {
    const std::string label = std::to_string(from - start) + ".." + std::to_string(to - start);
    json expected = zero_tokens();
    long long count = 0;
    for (const json& r : batch) {
      const long long at = r["occurredAt"];
      if (at < from || at > to) continue;
      add_tokens(expected, r["tokens"]);
      ++count;
    }
    // No limit is given, and a page then holds up to 500 items. The whole batch is 405 records, so
    // the list is complete and its sums can be compared; a larger batch here would need pages.
    const Reply listed = records("from=" + std::to_string(from) + "&to=" + std::to_string(to));
    ASSERT_EQ(listed.status, 200u) << listed.body;
    json listed_sums = zero_tokens();
    // Starting from the end of the span, this checks both that the items come newest first and
    // that none is later than to. Equal times are allowed, as three records share a second.
    long long previous = to;
    for (const json& item : listed.json["items"]) {
      EXPECT_LE(item["occurredAt"].get<long long>(), previous) << label;
      previous = item["occurredAt"];
      add_tokens(listed_sums, item["tokens"]);
    }
    const Reply totals = summary(from, to);
    ASSERT_EQ(totals.status, 200u) << totals.body;
    // The sums made here, the summary and the listed items must all agree, and so must both
    // counts.
    EXPECT_EQ(totals.json["tokens"], expected) << label;
    EXPECT_EQ(totals.json["count"], count) << label;
    EXPECT_EQ(listed_sums, expected) << label;
    EXPECT_EQ(listed.json["total"], count) << label;
  }

  // Only the caller's own records count.
  const Account member = add_member(client, owner, "member@example.com");
  // The owner has records in this span, so a count of 0 shows that the new member does not see
  // them.
  EXPECT_EQ(summary(start, start + day, &member).json["count"], 0);
  EXPECT_EQ(summary(start, start + day, &member).json["tokens"], zero_tokens());
}

TEST_F(UsageTest, SumsPastWhatTheClientReadsExactlyGetACodeOfTheirOwn) {
  constexpr long long max_safe_integer = 9007199254740991;  // 2^53 - 1
  // Leaves out the model and four of the token kinds, so it also relies on the service accepting a
  // record with only some of them.
  const json huge = {{"occurredAt", start + 1}, {"tokens", {{"input", max_safe_integer}}}};
  // Enough records at one second that a 64-bit sum of them would overflow too.
  for (int batch = 0; batch < 3; ++batch) {
    // 1500 records of about 9.007e15 make about 1.35e19, while a signed 64-bit integer ends near
    // 9.22e18.
    ASSERT_EQ(report(json(std::vector<json>(500, huge))).status, 201u);
  }
  // A small record two days later, to show that sums which leave the first day out still work.
  ASSERT_EQ(report(json::array({record(start + 2 * day, 1)})).status, 201u);

  // Each of these spans contains start + 1, where the huge records are; they differ in length and
  // in how they are cut.
  for (const auto& [from, to] : std::vector<std::pair<long long, long long>>{
           {start, start + 100}, {start, start + day - 1}, {start - day, start + 3 * day}}) {
    const Reply totals = summary(from, to);
    EXPECT_EQ(totals.status, 422u) << from << ".." << to << ": " << totals.body;
    EXPECT_EQ(totals.error(), "usage_too_large");
  }
  // Begins one day after start and so misses the huge records: only the record with seed 1 is
  // left, with input 7.
  const Reply elsewhere = summary(start + day, start + 3 * day - 1);
  ASSERT_EQ(elsewhere.status, 200u) << elsewhere.body;
  EXPECT_EQ(elsewhere.json["tokens"]["input"], 7);
  EXPECT_EQ(elsewhere.json["count"], 1);
  // Listing adds nothing up, so it still answers where the summary refuses, and each value comes
  // back exact.
  const Reply listed = records("from=" + std::to_string(start) +
                               "&to=" + std::to_string(start + day - 1) + "&limit=1");
  ASSERT_EQ(listed.status, 200u) << listed.body;
  EXPECT_EQ(listed.json["total"], 1500);
  EXPECT_EQ(listed.json["items"][0]["tokens"]["input"], max_safe_integer);
}

TEST_F(UsageTest, SpansAndLimits) {
  const long long ninety_two = 92 * day - 1;  // first day's 00:00:00 to the 92nd day's 23:59:59
  const long long ninety_three = 93 * day - 1;
  // An empty code means the span is accepted. Exactly 92 * 86400 seconds between the ends still
  // passes and one second more does not; a span of a single second is fine, while one that ends
  // before it starts is refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"from=" + std::to_string(start) + "&to=" + std::to_string(start + ninety_two), ""},
      {"from=" + std::to_string(start) + "&to=" + std::to_string(start + 92 * day), ""},
      {"from=" + std::to_string(start) + "&to=" + std::to_string(start), ""},
      {"from=" + std::to_string(start) + "&to=" + std::to_string(start + ninety_three),
       "invalid_request"},
      {"from=" + std::to_string(start) + "&to=" + std::to_string(start + 92 * day + 1),
       "invalid_request"},
      {"from=" + std::to_string(start + 1) + "&to=" + std::to_string(start), "invalid_request"},
      {"from=abc&to=" + std::to_string(start), "invalid_request"},
      {"from=-5&to=" + std::to_string(start), "invalid_request"},
      {"to=" + std::to_string(start), "missing_param"},
      {"from=" + std::to_string(start), "missing_param"},
  };
  for (const auto& [span, code] : cases) {
    // Both calls must apply the same rules to a span.
    for (const std::string path : {"/api/v1/usage/summary?", "/api/v1/usage/records?"}) {
      const Reply reply = client.get(path + span, owner.token);
      if (code.empty()) {
        EXPECT_EQ(reply.status, 200u) << path << span << ": " << reply.body;
      } else {
        EXPECT_EQ(reply.error(), code) << path << span;
      }
    }
  }

  // 501 records, one more than a report or a page takes, hence the two reports. They are a second
  // apart, so each has a place of its own in the order.
  json batch = json::array();
  for (int i = 0; i < 501; ++i) batch.push_back(record(start + i, 1));
  ASSERT_EQ(report(json(batch.begin(), batch.begin() + 500)).status, 201u);
  ASSERT_EQ(report(json::array({batch[500]})).status, 201u);
  const std::string span = "from=" + std::to_string(start) + "&to=" + std::to_string(start + day);
  // -1 marks a limit that must be refused. Without a limit a page holds 500 items, as with the
  // largest limit allowed, and the total stays 501 whatever the page holds.
  const std::vector<std::pair<std::string, long long>> limits = {
      {"", 500},        {"&limit=1", 1},    {"&limit=500", 500},
      {"&limit=0", -1}, {"&limit=501", -1}, {"&limit=x", -1},
  };
  for (const auto& [limit, items] : limits) {
    const Reply reply = records(span + limit);
    if (items < 0) {
      EXPECT_EQ(reply.error(), "invalid_request") << limit;
    } else {
      EXPECT_EQ(reply.json["items"].size(), static_cast<std::size_t>(items)) << limit;
      EXPECT_EQ(reply.json["total"], 501) << limit;
    }
  }
  // The newest comes first, so a page of one holds the last record sent, at start + 500.
  EXPECT_EQ(records(span + "&limit=1").json["items"][0]["occurredAt"], start + 500);
}

TEST_F(UsageTest, IdempotencyKeyMakesARetryCountOnce) {
  const json batch = json::array({record(start, 1), record(start + 10, 2)});
  const Reply first = report(batch, "report-1");
  ASSERT_EQ(first.status, 201u) << first.body;
  // The same report, spelled differently, and again.
  const std::string respelled = "{ \"records\" : " + batch.dump(2) + " }";
  const Reply retry = client.raw("POST", "/api/v1/usage/records", respelled,
                                 {{"Content-Type", "application/json"},
                                  {"Authorization", "Bearer " + owner.token},
                                  {"Idempotency-Key", "report-1"}});
  EXPECT_EQ(retry.status, 201u);
  EXPECT_EQ(retry.json, first.json);
  EXPECT_EQ(report(batch, "report-1").json, first.json);
  EXPECT_EQ(summary(start, start + day).json["count"], 2);

  // Known key, other contents: this is refused instead of being answered as a retry, and nothing
  // of it is stored.
  const Reply conflict = report(json::array({record(start, 9)}), "report-1");
  EXPECT_EQ(conflict.status, 409u);
  EXPECT_EQ(conflict.error(), "idempotency_conflict");
  EXPECT_EQ(summary(start, start + day).json["count"], 2);

  // Keys are per user; without a key every report counts.
  const Account member = add_member(client, owner, "member@example.com");
  // The same key from another user is a new report, so both of its records are stored for the
  // member.
  EXPECT_EQ(report(batch, "report-1", &member).status, 201u);
  EXPECT_EQ(summary(start, start + day, &member).json["count"], 2);
  // The same two records without a key are added again, which takes the owner from 2 to 4.
  ASSERT_EQ(report(batch).status, 201u);
  EXPECT_EQ(summary(start, start + day).json["count"], 4);
}

// Each step reports a batch and checks the answer and the owner's count after it.
struct ReportStep {
  std::string name;
  json records;
  std::string key;
  long long accepted;
  long long duplicates;
  // A running total: the steps share one service, so each count builds on the steps before it, and
  // moving a step changes the numbers of those after it.
  long long count_after;
};

TEST_F(UsageTest, ARecordIdCountsOncePerUser) {
  const json a = record_with_id(start, 1, "a");
  const json b = record_with_id(start + 10, 2, "b");
  const json c = record_with_id(start + 20, 3, "c");
  const json plain = record(start + 30, 4);
  // The count goes 2, 2, 2, 2, 4, 6, 6. The second step stores nothing but still answers 2
  // accepted and 1 duplicate, because a known key gets its first answer again. Under a new key the
  // same ids are all duplicates. In the fifth step c and plain are new and a is not, so 2 becomes
  // 4.
  const std::vector<ReportStep> steps = {
      {"the same id twice in one batch", json::array({a, a, b}), "first", 2, 1, 2},
      {"the same report with its key", json::array({a, a, b}), "first", 2, 1, 2},
      {"known ids under a new key", json::array({b, a}), "second", 0, 2, 2},
      {"known ids without a key", json::array({a}), "", 0, 1, 2},
      {"a known id beside new records", json::array({c, a, plain}), "third", 2, 1, 4},
      {"records without an id count every time", json::array({plain, plain}), "", 2, 0, 6},
      {"the same id with other contents", json::array({record_with_id(start, 9, "c")}), "", 0, 1,
       6},
  };
  for (const ReportStep& step : steps) {
    const Reply reply = report(step.records, step.key);
    ASSERT_EQ(reply.status, 201u) << step.name << ": " << reply.body;
    EXPECT_EQ(reply.json, json({{"accepted", step.accepted}, {"duplicates", step.duplicates}}))
        << step.name;
    EXPECT_EQ(summary(start, start + day).json["count"], step.count_after) << step.name;
  }
  // The first of a repeated id is the one kept.
  const Reply listed = records("from=" + std::to_string(start) + "&to=" + std::to_string(start));
  // Of the stored records only a lies at this second. The last step sent id c at the same second
  // with seed 9, so a second item here would mean that a repeated id had been stored.
  ASSERT_EQ(listed.json["items"].size(), 1u) << listed.body;
  EXPECT_EQ(listed.json["items"][0]["tokens"], a["tokens"]);

  // Another user's ids are their own.
  const Account member = add_member(client, owner, "member@example.com");
  // Reuses both the ids and the key "first" of the owner. All three are accepted, and the owner's
  // count stays at 6.
  const Reply theirs = report(json::array({a, b, c}), "first", &member);
  EXPECT_EQ(theirs.json, json({{"accepted", 3}, {"duplicates", 0}})) << theirs.body;
  EXPECT_EQ(summary(start, start + day, &member).json["count"], 3);
  EXPECT_EQ(summary(start, start + day).json["count"], 6);
}

TEST_F(UsageTest, ConcurrentReportsOfTheSameIdsCountEachOnce) {
  constexpr int racers = 8;
  json batch = json::array();
  for (int i = 0; i < 20; ++i) {
    batch.push_back(record_with_id(start + i, i + 1, "race-" + std::to_string(i)));
  }
  // Sized before the threads start, so each one writes to a slot of its own and no lock is needed.
  std::vector<Reply> replies(racers);
  std::vector<std::thread> threads;
  for (int i = 0; i < racers; ++i) {
    // Half under keys of their own, half without one: only the ids can keep them apart.
    threads.emplace_back(
        [&, i] { replies[i] = report(batch, i % 2 ? "racer-" + std::to_string(i) : ""); });
  }
  for (std::thread& thread : threads) thread.join();
  long long accepted = 0;
  for (const Reply& reply : replies) {
    ASSERT_EQ(reply.status, 201u) << reply.body;
    // The racers may split the ids among them in any way, but each answer has to account for all
    // 20 records it sent.
    EXPECT_EQ(reply.json["accepted"].get<long long>() + reply.json["duplicates"].get<long long>(),
              20);
    accepted += reply.json["accepted"].get<long long>();
  }
  // 160 records were sent with 20 ids, so exactly 20 may be accepted over all the answers. More
  // would mean an id stored twice, fewer a record that every racer took for a duplicate.
  EXPECT_EQ(accepted, 20);
  json expected = zero_tokens();
  for (const json& r : batch) add_tokens(expected, r["tokens"]);
  const Reply totals = summary(start, start + day);
  EXPECT_EQ(totals.json["count"], 20) << totals.body;
  // Also shows that the sums grew once for each id: with seeds 1 to 20 the input is 7 * 210 =
  // 1470.
  EXPECT_EQ(totals.json["tokens"], expected);
}

TEST_F(UsageTest, RecordIdsOfEveryAllowedForm) {
  // One character and 64 characters are the shortest and longest forms; the empty id and the one
  // of 65 are refused in BadReportsStoreNothing.
  const std::vector<std::string> ids = {
      "0123456789abcdef0123456789abcdef",
      "x",
      std::string(64, 'Z'),
      "A-b_9",
  };
  for (const std::string& id : ids) {
    const Reply reply = report(json::array({record_with_id(start, 1, id)}));
    EXPECT_EQ(reply.json, json({{"accepted", 1}, {"duplicates", 0}})) << id << ": " << reply.body;
  }
  EXPECT_EQ(summary(start, start + day).json["count"], ids.size());
}

TEST_F(UsageTest, BadReportsStoreNothing) {
  // Leads most of the bad batches below, so that a service storing the records before the bad one
  // would show up in the final count.
  const json good = record(start, 1);
  // Takes JSON and not a number, so that a string or a fraction can be put in the field as well.
  const auto with_account = [&](json id) {
    json made = good;
    made["aiAccountId"] = std::move(id);
    return made;
  };
  // Two codes are told apart: missing_param for a required field that is absent, invalid_request
  // for one that is there with a wrong type or value. 501 records are one too many for a report,
  // and 9007199254740992 is 2^53, the first integer past those a double holds without gaps.
  const std::vector<std::pair<json, std::string>> cases = {
      {json::array(), "invalid_request"},
      {json(501, good), "invalid_request"},
      {json::array({good, 5}), "invalid_request"},
      {json::array({good, {{"model", "m"}, {"tokens", json::object()}}}), "missing_param"},
      {json::array({good, {{"occurredAt", start}}}), "missing_param"},
      {json::array({good, {{"occurredAt", "now"}, {"tokens", json::object()}}}), "invalid_request"},
      {json::array({good, {{"occurredAt", 0}, {"tokens", json::object()}}}), "invalid_request"},
      {json::array({good, {{"occurredAt", start}, {"tokens", {{"input", -1}}}}}),
       "invalid_request"},
      {json::array({good, {{"occurredAt", start}, {"tokens", {{"output", 1.5}}}}}),
       "invalid_request"},
      {json::array({good, {{"occurredAt", start}, {"tokens", "many"}}}), "invalid_request"},
      {json::array(
           {good,
            {{"occurredAt", start}, {"model", std::string(129, 'm')}, {"tokens", json::object()}}}),
       "invalid_request"},
      {json::array({good, record_with_id(start, 1, "")}), "invalid_request"},
      {json::array({good, record_with_id(start, 1, std::string(65, 'a'))}), "invalid_request"},
      {json::array({good, record_with_id(start, 1, "has space")}), "invalid_request"},
      {json::array({good, record_with_id(start, 1, "a/b")}), "invalid_request"},
      {json::array({good, record_with_id(start, 1, "a.b")}), "invalid_request"},
      {json::array({good, record_with_id(start, 1, "caf\u00e9")}), "invalid_request"},
      {json::array({good, {{"occurredAt", start}, {"id", 7}, {"tokens", json::object()}}}),
       "invalid_request"},
      {json::array({good, {{"occurredAt", start}, {"id", {"a"}}, {"tokens", json::object()}}}),
       "invalid_request"},
      {json::array({good, with_account(0)}), "invalid_request"},
      {json::array({good, with_account(-3)}), "invalid_request"},
      {json::array({good, with_account(9007199254740992)}), "invalid_request"},
      {json::array({good, with_account("5")}), "invalid_request"},
      {json::array({good, with_account(1.5)}), "invalid_request"},
  };
  for (const auto& [records, code] : cases)
    EXPECT_EQ(report(records).error(), code) << records.dump();
  // A body without records is a missing parameter, unlike the empty list above, which is there but
  // invalid.
  EXPECT_EQ(client.send("POST", "/api/v1/usage/records", json::object(), owner.token).error(),
            "missing_param");
  // The batch itself is good here, so only the key can be the reason for the refusal: one holds a
  // space, the other is 129 characters long.
  EXPECT_EQ(report(json::array({good}), "has space").error(), "invalid_request");
  EXPECT_EQ(report(json::array({good}), std::string(129, 'k')).error(), "invalid_request");
  // The good records lie at start, inside this span, so 0 shows that each report was refused as a
  // whole.
  EXPECT_EQ(summary(start, start + day).json["count"], 0);
  // Sent without a token, so it is refused before the span matters.
  EXPECT_EQ(client.get("/api/v1/usage/summary?from=1&to=2").error(), "unauthorized");
}

// A desktop record keeps its account only when that is a LOCAL account the reporter works with:
// a shared account's calls are recorded by the relay, and nobody's gateway sees another's calls.
TEST_F(UsageTest, ADesktopRecordNamesOnlyALocalAccountOfTheReporter) {
  const Account member = add_member(client, owner, "member@example.com");
  const Account outsider = register_owner(client, "outsider@example.com", "Elsewhere");
  // Creates an account in the team of the given user, with the scope that decides whether desktop
  // records may name it.
  const auto account = [&](const Account& who, const std::string& name, const char* scope) {
    return create_account(client, who.token, account_body(name, {{"usageScope", scope}}))["id"]
        .get<long long>();
  };
  const long long bound_local = account(owner, "own", "LOCAL");
  const long long unbound_local = account(owner, "other", "LOCAL");
  const long long shared = account(owner, "shared", "CLOUD_SYNC");
  const long long foreign = account(outsider, "foreign", "LOCAL");
  // The shared account is bound to the member too, so that when its name is dropped below, the
  // reason is its scope and not a missing bind.
  for (long long id : {bound_local, shared}) {
    ASSERT_EQ(client
                  .send("POST", "/api/v1/user-ai-account-binds",
                        json{{"aiAccountId", id}, {"userId", member.id()}}, owner.token)
                  .status,
              201u);
  }
  struct Case {
    std::string name;
    const Account* reporter;
    long long account;
    // Held as JSON so that it can be either the id or null, as in the answer.
    json kept;
  };
  // The same unbound account appears twice: the member's record loses it, while the owner's keeps
  // it without any bind. The foreign account is LOCAL as well, so only its team can rule it out.
  const Case cases[] = {
      {"AMembersBoundLocalAccount", &member, bound_local, bound_local},
      {"ALocalAccountNotBoundToTheMember", &member, unbound_local, nullptr},
      {"AnyLocalAccountOfTheOwnersTeam", &owner, unbound_local, unbound_local},
      {"ASharedAccount", &member, shared, nullptr},
      {"AnotherTeamsAccount", &owner, foreign, nullptr},
      {"NoSuchAccount", &owner, 999999, nullptr},
  };
  long long at = start;
  for (const auto& c : cases) {
    // Every case gets a second of its own, the first at start + 1, so that listing that one second
    // finds just the record sent here.
    json sent = record(++at, 2);
    sent["aiAccountId"] = c.account;
    const Reply reply = report(json::array({sent}), "", c.reporter);
    // An account that may not be named does not cost the record: it is stored with its tokens
    // unchanged and only the account becomes null.
    ASSERT_EQ(reply.status, 201u) << c.name << ": " << reply.body;
    const Reply listed =
        records("from=" + std::to_string(at) + "&to=" + std::to_string(at), c.reporter);
    ASSERT_EQ(listed.json["items"].size(), 1u) << c.name;
    EXPECT_EQ(listed.json["items"][0]["aiAccountId"], c.kept) << c.name;
    // The report says nothing about its source, so this value comes from the service.
    EXPECT_EQ(listed.json["items"][0]["source"], "desktop") << c.name;
    EXPECT_EQ(listed.json["items"][0]["tokens"], sent["tokens"]) << c.name;
  }
}

}  // namespace
}  // namespace zemko::test
