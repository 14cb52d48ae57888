// The relay's usage records: the records of calls that end while a write waits go into the next
// write together, each call learns of its own record only once it is stored, a record the
// database refuses costs the others of its group nothing, and a group's records reach the team's
// sums and the budget months as each record would on its own.
#include "relay/usage_recorder.hpp"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "db/open_database.hpp"
#include "domain/failure.hpp"
#include "store/budget_store.hpp"
#include "store/sql_store.hpp"
#include "support/ai_accounts.hpp"
#include "support/team.hpp"
#include "support/test_database.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;

// What one call learnt when its write was over.
struct Learnt {
  bool written = false;
  std::string failure;
  std::string stored;  // how many records of its model the database held at that moment
};

class UsageRecorderTest : public ::testing::Test, protected ServiceFixture {
 protected:
  ~UsageRecorderTest() override {
    workers.join();
    drop_database(dir.path());
  }

  UsageReport report(const std::string& model, std::int64_t occurred_at = 1704067200,
                     TokenCounts tokens = TokenCounts{7, 3, 1, 5, 2}) {
    UsageRecord record;
    record.occurred_at = occurred_at;
    record.model = model;
    record.tokens = tokens;
    record.source = "relay";
    return UsageReport{team_id, owner.id(), {record}, std::nullopt};
  }

  std::vector<UsageReport> reports_of(const std::vector<std::string>& models) {
    std::vector<UsageReport> reports;
    for (const std::string& model : models) reports.push_back(report(model));
    return reports;
  }

  std::string stored(const std::string& model) {
    return query_value(dir.path(),
                       "SELECT COUNT(*) FROM usage_records WHERE model = '" + model + "'");
  }

  // Queues the reports while every write waits for the lock, then lets them go and answers what
  // each call learnt, in the reports' order. A call that never learns anything fails the test
  // after a minute instead of holding it.
  std::vector<Learnt> record_while_writes_wait(const std::vector<UsageReport>& reports) {
    struct Calls {
      std::mutex mutex;
      std::condition_variable ended;
      std::vector<Learnt> learnt;
      std::size_t left = 0;
    };
    auto calls = std::make_shared<Calls>();
    calls->learnt.resize(reports.size());
    calls->left = reports.size();
    {
      HeldWriteLock lock(dir.path(), "usage_records");
      for (std::size_t i = 0; i < reports.size(); ++i) {
        recorder.write(
            reports[i], workers.get_executor(),
            [this, calls, i, model = reports[i].records.front().model](std::exception_ptr error) {
              Learnt learnt{error == nullptr, failure_of(error), error ? "" : stored(model)};
              std::lock_guard guard(calls->mutex);
              calls->learnt[i] = learnt;
              if (--calls->left == 0) calls->ended.notify_one();
            });
      }
    }
    std::unique_lock lock(calls->mutex);
    const bool all =
        calls->ended.wait_for(lock, std::chrono::minutes(1), [&] { return calls->left == 0; });
    EXPECT_TRUE(all) << calls->left << " calls never learnt of their record";
    return calls->learnt;
  }

  static std::string failure_of(std::exception_ptr error) {
    if (!error) return "";
    try {
      std::rethrow_exception(error);
    } catch (const Failure& failure) {
      return failure.code();
    } catch (const std::exception& other) {
      return other.what();
    }
  }

  Account owner = register_owner(client, "boss@example.com");
  std::int64_t team_id = std::stoll(query_value(
      dir.path(), "SELECT team_id FROM users WHERE id = " + std::to_string(owner.id())));
  std::unique_ptr<db::Database> database = db::open_database(database_url(dir.path()), 4);
  SqlStore store{*database};
  relay::UsageRecorder recorder{store};
  boost::asio::thread_pool workers{4};
};

TEST_F(UsageRecorderTest, EachCallLearnsOfItsRecordOnlyOnceItIsStored) {
  std::vector<std::string> models;
  for (int i = 0; i < 24; ++i) models.push_back("model-" + std::to_string(i));
  const std::vector<Learnt> learnt = record_while_writes_wait(reports_of(models));
  for (std::size_t i = 0; i < models.size(); ++i) {
    SCOPED_TRACE(models[i]);
    EXPECT_TRUE(learnt[i].written);
    EXPECT_EQ(learnt[i].stored, "1");
  }
  const Reply summary =
      client.get("/api/v1/usage/summary?from=1704067200&to=1704067200", owner.token);
  ASSERT_EQ(summary.status, 200);
  EXPECT_EQ(summary.json["count"], 24);
  EXPECT_EQ(summary.json["tokens"]["input"], 24 * 7);
}

TEST_F(UsageRecorderTest, ARecordTheDatabaseRefusesCostsTheOthersOfItsGroupNothing) {
  // Text that is not UTF-8 is refused by both backends; the first record is written alone while
  // the others wait, so the refused one shares the second write with the rest.
  const std::vector<Learnt> learnt =
      record_while_writes_wait(reports_of({"first", "before", "bad-\xff", "after", "last"}));
  for (const std::size_t i : {0, 1, 3, 4}) {
    EXPECT_TRUE(learnt[i].written) << i;
    EXPECT_EQ(learnt[i].stored, "1") << i;
  }
  EXPECT_FALSE(learnt[2].written);
  EXPECT_EQ(learnt[2].failure, "invalid_request");
  EXPECT_EQ(query_value(dir.path(), "SELECT COUNT(*) FROM usage_records"), "4");
}

// Calls of one account in one group, some sharing every bucket (one model, one second), some
// not, with budgets held by two of them and one call whose usage was not read: the team's sums
// and the months' use are those of the records one by one, and nothing stays reserved.
TEST_F(UsageRecorderTest, AGroupAddsUpInTheTeamsSumsAndTheBudgetMonthsAsItsRecordsWould) {
  const std::int64_t account =
      create_account(client, owner.token, account_body("shared"))["id"].get<std::int64_t>();
  ASSERT_EQ(client
                .send("PUT", "/api/v1/ai-accounts/" + std::to_string(account) + "/budget",
                      json{{"monthlyTokens", 1000000}}, owner.token)
                .status,
            200u);
  BudgetStore budgets(*database);
  const std::int64_t now = std::time(nullptr);
  struct Call {
    const char* model;
    std::int64_t at;
    TokenCounts tokens;
    bool reserves;
    bool unmetered;
  };
  const Call calls[] = {
      {"gpt-5", now, {100, 10, 1, 20, 5}, true, false},
      {"gpt-5", now, {200, 20, 2, 40, 6}, false, false},
      {"gpt-5", now + 61, {300, 30, 3, 60, 7}, true, false},
      {"o3", now, {400, 40, 4, 80, 8}, false, false},
      {"o3", now + 61, {500, 50, 5, 100, 9}, false, false},
      {"", now, {}, false, true},
  };
  constexpr std::int64_t estimate = 777;
  std::vector<UsageReport> reports;
  std::map<std::string, json> by_model;
  std::int64_t counted = 0;
  for (const Call& call : calls) {
    UsageReport one = report(call.model, call.at, call.tokens);
    one.records.front().ai_account_id = account;
    if (call.unmetered) one.records.front().unmetered_bytes = 4096;
    const Reservation held =
        budgets.reserve(BudgetClaim{owner.id(), account, estimate, now, call.reserves});
    one.budgets = BudgetSettlement{held.month, estimate, held.amount};
    counted += call.unmetered ? estimate : budget_tokens(call.tokens);
    reports.push_back(one);
    json& sums = by_model[call.model];
    if (sums.is_null()) sums = {{"model", call.model}, {"count", 0}, {"tokens", json::object()}};
    sums["count"] = sums["count"].get<int>() + 1;
    const TokenCounts& t = call.tokens;
    for (const auto& [kind, count] :
         std::map<std::string, std::int64_t>{{"input", t.input},
                                             {"cached", t.cached},
                                             {"cacheWrite", t.cache_write},
                                             {"output", t.output},
                                             {"reasoning", t.reasoning}}) {
      sums["tokens"][kind] = sums["tokens"].value(kind, std::int64_t{0}) + count;
    }
  }
  for (const Learnt& learnt : record_while_writes_wait(reports)) EXPECT_TRUE(learnt.written);

  const Reply team = client.get(
      "/api/v1/usage/team?from=" + std::to_string(now - 1) + "&to=" + std::to_string(now + 61),
      owner.token);
  ASSERT_EQ(team.status, 200u) << team.body;
  json want_models = json::array();
  for (const auto& [model, sums] : by_model) want_models.push_back(sums);
  EXPECT_EQ(team.json["byModel"], want_models);
  ASSERT_EQ(team.json["byAiAccount"].size(), 1u);
  EXPECT_EQ(team.json["byAiAccount"][0]["aiAccountId"], account);
  EXPECT_EQ(team.json["byAiAccount"][0]["count"], 6);
  EXPECT_EQ(team.json["tokens"]["input"], 1500);
  const Reply own = client.get(
      "/api/v1/usage/summary?from=" + std::to_string(now - 1) + "&to=" + std::to_string(now),
      owner.token);
  EXPECT_EQ(own.json["count"], 4) << "the calls of the first second";

  const std::pair<std::string, std::int64_t> months[] = {{"account", account},
                                                         {"member", owner.id()}};
  for (const auto& [subject, id] : months) {
    SCOPED_TRACE(subject);
    const std::string month = " FROM budget_months WHERE subject = '" + subject +
                              "' AND subject_id = " + std::to_string(id);
    EXPECT_EQ(query_value(dir.path(), "SELECT used" + month), std::to_string(counted));
    EXPECT_EQ(query_value(dir.path(), "SELECT reserved" + month), "0");
  }
}

}  // namespace
}  // namespace zemko::test
