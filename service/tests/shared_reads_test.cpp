// One read transaction per read-only request: reads share a snapshot, writes are refused inside.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "db/open_database.hpp"
#include "support/service_process.hpp"
#include "support/test_database.hpp"

namespace zemko::test {
namespace {

using db::Access;
using db::Connection;

// The counts and the inserts go through one Database, so a test can compare what a thread sees
// inside share_reads with what another thread has committed meanwhile.
class SharedReadsTest : public ::testing::Test {
 protected:
  ~SharedReadsTest() override { drop_database(dir.path()); }

  std::int64_t count_teams() {
    std::int64_t count = 0;
    database->transact(Access::read, [&](Connection& connection) {
      count = connection.query("SELECT COUNT(*) FROM teams", {}).front().integer(0);
    });
    return count;
  }

  // Committed by another thread, as a concurrent request would.
  void add_team_elsewhere() {
    // The separate thread keeps the insert out of the caller's shared read, where a write is
    // refused, and the join makes sure it has ended before the caller reads again.
    std::thread([this] {
      database->transact(Access::write, [](Connection& connection) {
        connection.execute("INSERT INTO teams (name, status, created_at) VALUES ($1, $2, $3)",
                           {std::string("Elsewhere"), std::string("active"), std::int64_t{1}});
      });
    }).join();
  }

  TempDir dir;
  // Declared after dir because the initializer needs its path; members are destroyed in reverse,
  // so this goes before the folder is removed.
  std::unique_ptr<db::Database> database = db::open_database(database_url(dir.path()), 4);
};

TEST_F(SharedReadsTest, ReadsInsideSeeOneSnapshot) {
  // No row count can be -1, so a lambda that did not run fails the checks below.
  std::int64_t before = -1, after = -1;
  database->share_reads([&] {
    before = count_teams();
    add_team_elsewhere();
    after = count_teams();
  });
  EXPECT_EQ(before, 0);
  EXPECT_EQ(after, 0);
  // Outside the shared read the row appears, which shows that the second 0 came from the snapshot
  // and not from a lost insert.
  EXPECT_EQ(count_teams(), 1);
}

TEST_F(SharedReadsTest, WriteInsideIsRefusedAndNothingIsWritten) {
  EXPECT_THROW(database->share_reads([&] {
    database->transact(Access::write, [](Connection& connection) {
      connection.execute("INSERT INTO teams (name, status, created_at) VALUES ($1, $2, $3)",
                         {std::string("Inside"), std::string("active"), std::int64_t{1}});
    });
  }),
               std::logic_error);
  EXPECT_EQ(count_teams(), 0);
}

TEST_F(SharedReadsTest, NestedSharingJoinsTheOuterTransaction) {
  std::int64_t inner = -1;
  database->share_reads([&] {
    // The result is dropped on purpose: what counts is that a read precedes the insert.
    count_teams();
    add_team_elsewhere();
    database->share_reads([&] { inner = count_teams(); });
  });
  EXPECT_EQ(inner, 0);
}

}  // namespace
}  // namespace zemko::test
