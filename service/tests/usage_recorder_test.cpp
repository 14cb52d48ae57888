// The relay's usage records: the records of calls that end while a write waits go into the next
// write together, each call learns of its own record only once it is stored, and a record the
// database refuses costs the others of its group nothing.
#include "relay/usage_recorder.hpp"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "db/open_database.hpp"
#include "domain/failure.hpp"
#include "store/sql_store.hpp"
#include "support/team.hpp"
#include "support/test_database.hpp"

namespace zemko::test {
namespace {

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

  UsageReport report(const std::string& model) {
    UsageRecord record;
    record.occurred_at = 1704067200;
    record.model = model;
    record.tokens = TokenCounts{7, 3, 1, 5, 2};
    record.source = "relay";
    return UsageReport{team_id, owner.id(), {record}, std::nullopt};
  }

  std::string stored(const std::string& model) {
    return query_value(dir.path(),
                       "SELECT COUNT(*) FROM usage_records WHERE model = '" + model + "'");
  }

  // Queues one record per model while every write waits for the lock, then lets them go and
  // answers what each call learnt, in the models' order. A call that never learns anything fails
  // the test after a minute instead of holding it.
  std::vector<Learnt> record_while_writes_wait(const std::vector<std::string>& models) {
    struct Calls {
      std::mutex mutex;
      std::condition_variable ended;
      std::vector<Learnt> learnt;
      std::size_t left = 0;
    };
    auto calls = std::make_shared<Calls>();
    calls->learnt.resize(models.size());
    calls->left = models.size();
    {
      HeldWriteLock lock(dir.path(), "usage_records");
      for (std::size_t i = 0; i < models.size(); ++i) {
        recorder.write(
            report(models[i]), workers.get_executor(),
            [this, calls, i, model = models[i]](std::exception_ptr error) {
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
  const std::vector<Learnt> learnt = record_while_writes_wait(models);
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
      record_while_writes_wait({"first", "before", "bad-\xff", "after", "last"});
  for (const std::size_t i : {0, 1, 3, 4}) {
    EXPECT_TRUE(learnt[i].written) << i;
    EXPECT_EQ(learnt[i].stored, "1") << i;
  }
  EXPECT_FALSE(learnt[2].written);
  EXPECT_EQ(learnt[2].failure, "invalid_request");
  EXPECT_EQ(query_value(dir.path(), "SELECT COUNT(*) FROM usage_records"), "4");
}

}  // namespace
}  // namespace zemko::test
