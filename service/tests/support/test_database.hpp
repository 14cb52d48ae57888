#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace zemko::test {

// Where a test's service keeps its data. By default a SQLite file in the test's folder. With
// ZEMKO_TEST_BACKEND=postgresql, a schema of its own on the server named by ZEMKO_TEST_PG_URL,
// so tests on one server can run side by side; the tests are skipped when that URL is empty.
bool on_postgres();

// The --db value for the service whose data belongs to the test folder `dir`; the same folder
// always gives the same database, so a restarted service finds its data again.
std::string database_url(const std::filesystem::path& dir);

// Runs one SQL statement directly on that database, for states the API cannot reach.
void execute_sql(const std::filesystem::path& dir, const std::string& statement);
// Runs one query directly on that database and answers the first value of its first row as text
// ("" when there is none).
std::string query_value(const std::filesystem::path& dir, const std::string& statement);

// Everything the database holds, as text, for checks that a secret is not stored.
std::string stored_text(const std::filesystem::path& dir);

// Holds the lock that writes to `table` need (SQLite: the database's write lock; PostgreSQL: the
// table's), so that they wait until release() or the end of this object; reads go on.
class HeldWriteLock {
 public:
  HeldWriteLock(const std::filesystem::path& dir, const std::string& table);
  ~HeldWriteLock();
  HeldWriteLock(const HeldWriteLock&) = delete;
  HeldWriteLock& operator=(const HeldWriteLock&) = delete;
  void release();

  struct Holder;

 private:
  std::unique_ptr<Holder> holder_;
};

// Removes the database of `dir` from the server (SQLite files go with the folder).
void drop_database(const std::filesystem::path& dir);

}  // namespace zemko::test
