// Transactions through the pool: a failure rolls back and leaves the connection usable,
// conflicting writers are retried, connections the database server ended are replaced, and the
// reads of one request share one snapshot while a write among them is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "db/open_database.hpp"
#include "support/service_process.hpp"
#include "support/test_database.hpp"

namespace zemko::test {
namespace {

using db::Access;
using db::Connection;

constexpr std::string_view insert_team =
    "INSERT INTO teams (id, name, status, created_at) VALUES ($1, $2, 'active', 1)";

class TransactionsTest : public ::testing::Test {
 protected:
  ~TransactionsTest() override { drop_database(dir.path()); }

  std::int64_t count_teams() {
    std::int64_t count = 0;
    database->transact(Access::read, [&](Connection& connection) {
      count = connection.query("SELECT COUNT(*) FROM teams", {}).front().integer(0);
    });
    return count;
  }

  void add_team(std::int64_t id) {
    database->transact(Access::write, [&](Connection& connection) {
      connection.execute(insert_team, {id, std::string("Team")});
    });
  }

  // Committed by another thread, as a concurrent request would.
  void add_team_elsewhere(std::int64_t id) {
    std::thread([this, id] { add_team(id); }).join();
  }

  TempDir dir;
  std::unique_ptr<db::Database> database = db::open_database(database_url(dir.path()), 4);
};

TEST_F(TransactionsTest, AFailedStatementRollsBackItsTransactionAndTheStatementStaysUsable) {
  const std::string insert_other =
      "INSERT INTO teams (id, name, status, created_at) VALUES ($1, $2, 'active', 2)";
  database->transact(Access::write, [&](Connection& connection) {
    connection.execute(insert_other, {std::int64_t{1}, "One"});
  });
  // The statement's first use fails, in a transaction that already wrote a row.
  EXPECT_THROW(database->transact(Access::write,
                                  [&](Connection& connection) {
                                    connection.execute(insert_other, {std::int64_t{2}, "Two"});
                                    connection.execute(insert_team, {std::int64_t{1}, "Again"});
                                  }),
               std::exception);
  EXPECT_EQ(count_teams(), 1);
  add_team(3);
  EXPECT_EQ(count_teams(), 2);
}

TEST_F(TransactionsTest, AnErrorThrownByTheWorkRollsBackWhatItWrote) {
  EXPECT_THROW(database->transact(Access::write,
                                  [&](Connection& connection) {
                                    connection.execute(insert_team, {std::int64_t{1}, "One"});
                                    throw std::runtime_error("the caller gave up");
                                  }),
               std::runtime_error);
  EXPECT_EQ(count_teams(), 0);
  add_team(1);
  EXPECT_EQ(count_teams(), 1);
}

// Each writer picks the next free id from what it read, and the writers start together and take
// their time, so they overlap; the conflicts are retried until every writer's row is in.
TEST_F(TransactionsTest, ConcurrentWritesThatConflictAreRetriedUntilAllHold) {
  constexpr int writers = 4;
  std::latch start(writers);
  std::vector<std::thread> threads;
  for (int i = 0; i < writers; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      try {
        database->transact(Access::write, [](Connection& connection) {
          const std::int64_t next =
              connection.query("SELECT COUNT(*) FROM teams", {}).front().integer(0) + 1;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          connection.execute(insert_team, {next, std::string("Team")});
        });
      } catch (const std::exception& error) {
        ADD_FAILURE() << "a writer failed: " << error.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(count_teams(), writers);
}

TEST_F(TransactionsTest, ConnectionsEndedByTheServerAreReplaced) {
  if (!on_postgres()) GTEST_SKIP() << "only a database server ends connections";
  // The server is shared with the tests that run beside this one: end only this pool's
  // connections, which carry a name of their own.
  const std::string name = "ended_" + std::to_string(::getpid());
  database = db::open_database(database_url(dir.path()) + "&application_name=" + name, 2);
  add_team(1);
  // Every pooled connection has been used and the last transaction was a read, whose end is
  // answered only when its connection is next used.
  database->share_reads([&] { count_teams(); });
  execute_sql(dir.path(), "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                          "WHERE application_name = '" + name + "'");
  EXPECT_EQ(count_teams(), 1);
  add_team(2);
  EXPECT_EQ(count_teams(), 2);
}

TEST_F(TransactionsTest, SharedReadsSeeOneSnapshot) {
  std::int64_t before = -1, after = -1;
  database->share_reads([&] {
    before = count_teams();
    add_team_elsewhere(1);
    after = count_teams();
  });
  EXPECT_EQ(before, 0);
  EXPECT_EQ(after, 0);
  EXPECT_EQ(count_teams(), 1);
}

TEST_F(TransactionsTest, AWriteInsideSharedReadsIsRefusedAndNothingIsWritten) {
  EXPECT_THROW(database->share_reads([&] { add_team(1); }), std::logic_error);
  EXPECT_EQ(count_teams(), 0);
}

TEST_F(TransactionsTest, NestedSharedReadsJoinTheOuterTransaction) {
  std::int64_t inner = -1;
  database->share_reads([&] {
    count_teams();
    add_team_elsewhere(1);
    database->share_reads([&] { inner = count_teams(); });
  });
  EXPECT_EQ(inner, 0);
}

}  // namespace
}  // namespace zemko::test
