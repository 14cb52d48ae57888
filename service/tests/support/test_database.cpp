/*
 * Gives each test folder its own database, either a SQLite file inside it or a PostgreSQL schema
 * named after it, and lets tests read, change and lock that data behind the service's back.
 * Environment variables choose the backend, and each public function branches on them, so tests
 * need not know which one is in use. The folder path is the only key: database name and URL are
 * derived from it anew on each call. Apart from a held write lock, connections last for a single
 * call.
 */
#include "support/test_database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <pqxx/pqxx>
#include <sstream>
#include <stdexcept>

namespace zemko::test {
namespace {

// An unset variable and an empty one both give "".
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string server_url() { return environment("ZEMKO_TEST_PG_URL"); }

// The folder's random suffix, spelled as a lower-case identifier that keeps it unique.
std::string schema_of(const std::filesystem::path& dir) {
  const std::string name = dir.filename().string();
  std::string schema = "zemko_test_";
  // Each capital becomes '_' plus its lower-case letter, so suffixes that differ only in case stay
  // apart: "zemko-service-test-aB3xYz" gives "zemko_test_a_b3x_yz". A name without '-' is used
  // whole, since npos + 1 is 0.
  for (char c : name.substr(name.find_last_of('-') + 1)) {
    if (std::isupper(static_cast<unsigned char>(c))) schema += '_';
    schema += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return schema;
}

// The search_path option makes unqualified table names resolve to this schema on each connection
// opened with the URL; %3D is the encoded '=' inside the option's value.
std::string schema_url(const std::string& schema) {
  const std::string base = server_url();
  return base + (base.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" +
         schema;
}

std::filesystem::path sqlite_file(const std::filesystem::path& dir) { return dir / "service.db"; }

// Runs a statement and answers the first value of its first row ("" when none).
std::string execute_sqlite(const std::filesystem::path& dir, const std::string& statement) {
  sqlite3* db = nullptr;
  if (sqlite3_open(sqlite_file(dir).c_str(), &db) != SQLITE_OK) {
    // sqlite3_open usually hands out a handle even when it fails, and that handle must be closed
    // too.
    sqlite3_close(db);
    throw std::runtime_error("cannot open the test database");
  }
  // Waits up to ten seconds for a lock held by the running service instead of failing at once.
  sqlite3_busy_timeout(db, 10000);
  char* error = nullptr;
  std::string first;
  // SQLite takes a plain function pointer, so the lambda captures nothing and gets the string
  // through the void pointer. Returning 0 lets the statement run to its end.
  const auto keep_first = [](void* out, int columns, char** values, char**) {
    auto& text = *static_cast<std::string*>(out);
    if (text.empty() && columns > 0 && values[0]) text = values[0];
    return 0;
  };
  const int code = sqlite3_exec(db, statement.c_str(), keep_first, &first, &error);
  // Copied first because sqlite3_free releases the message.
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (code != SQLITE_OK) throw std::runtime_error("SQLite: " + message);
  return first;
}

std::string postgres_text(const std::filesystem::path& dir) {
  pqxx::connection connection(schema_url(schema_of(dir)));
  pqxx::work work(connection);
  std::string text;
  const pqxx::result tables = work.exec_params(
      "SELECT table_name FROM information_schema.tables WHERE table_schema = $1", schema_of(dir));
  for (const pqxx::row& table : tables) {
    // A table name cannot be a query parameter, so it is quoted as an identifier; casting the row
    // alias then gives all columns as one text.
    const std::string name = work.quote_name(table[0].c_str());
    for (const pqxx::row& row : work.exec("SELECT CAST(t AS text) FROM " + name + " t")) {
      text += row[0].c_str();
      text += '\n';
    }
  }
  return text;
}

// A file that cannot be opened gives "", which stored_text() relies on when there is no WAL file.
std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Skips every test of a PostgreSQL run when no server was started for it.
class BackendEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (on_postgres() && server_url().empty()) GTEST_SKIP() << "ZEMKO_TEST_PG_URL is not set";
  }
};

// Registered during static initialization, before the tests run; GoogleTest takes ownership of the
// object.
[[maybe_unused]] ::testing::Environment* const backend_environment =
    ::testing::AddGlobalTestEnvironment(new BackendEnvironment);

}  // namespace

bool on_postgres() { return environment("ZEMKO_TEST_BACKEND") == "postgresql"; }

std::string database_url(const std::filesystem::path& dir) {
  if (!on_postgres()) return "sqlite:" + sqlite_file(dir).string();
  const std::string schema = schema_of(dir);
  pqxx::connection connection(server_url());
  // A nontransaction commits each statement by itself, so the schema exists for the service's own
  // connections. IF NOT EXISTS lets a restart call this again.
  pqxx::nontransaction work(connection);
  work.exec("CREATE SCHEMA IF NOT EXISTS " + work.quote_name(schema));
  return schema_url(schema);
}

void execute_sql(const std::filesystem::path& dir, const std::string& statement) {
  query_value(dir, statement);
}

std::string query_value(const std::filesystem::path& dir, const std::string& statement) {
  if (!on_postgres()) return execute_sqlite(dir, statement);
  pqxx::connection connection(schema_url(schema_of(dir)));
  // With pqxx::work a change would be rolled back for want of a commit; here it takes effect at
  // once.
  pqxx::nontransaction work(connection);
  const pqxx::result rows = work.exec(statement);
  return rows.empty() || rows[0][0].is_null() ? "" : rows[0][0].c_str();
}

std::string stored_text(const std::filesystem::path& dir) {
  if (on_postgres()) return postgres_text(dir);
  // In WAL mode recent commits can sit in the -wal file before they reach the main file, so both
  // are searched.
  return file_bytes(sqlite_file(dir)) + file_bytes(dir / "service.db-wal");
}

// Destroying a Holder is what releases the lock, hence the virtual destructor and no other member.
struct HeldWriteLock::Holder {
  virtual ~Holder() = default;
};

namespace {

struct SqliteHolder final : HeldWriteLock::Holder {
  explicit SqliteHolder(const std::filesystem::path& file) {
    // BEGIN IMMEDIATE takes the write lock right away, whereas a plain BEGIN would wait for the
    // first write. No busy timeout is set, so this throws if another writer holds the lock.
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      throw std::runtime_error("cannot lock the test database");
    }
  }
  ~SqliteHolder() override {
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  sqlite3* db = nullptr;
};

struct PostgresHolder final : HeldWriteLock::Holder {
  PostgresHolder(const std::string& url, const std::string& table)
      : connection(url), work(connection) {
    // EXCLUSIVE mode conflicts with the locks that writes take but not with the one of a plain
    // SELECT.
    work.exec("LOCK TABLE " + work.quote_name(table) + " IN EXCLUSIVE MODE");
  }
  // The transaction's end (an abort) lets the lock go.
  pqxx::connection connection;
  // Declared after the connection it uses, so it is destroyed, and the transaction aborted, while
  // that connection is still open.
  pqxx::work work;
};

}  // namespace

HeldWriteLock::HeldWriteLock(const std::filesystem::path& dir, const std::string& table) {
  if (on_postgres()) {
    holder_ = std::make_unique<PostgresHolder>(schema_url(schema_of(dir)), table);
  } else {
    // SQLite locks the whole database for writing, so `table` plays no part here.
    holder_ = std::make_unique<SqliteHolder>(sqlite_file(dir));
  }
}

// Defined here because unique_ptr needs the complete Holder type to delete it.
HeldWriteLock::~HeldWriteLock() = default;

// Calling it again, or destroying the object afterwards, does nothing more.
void HeldWriteLock::release() { holder_.reset(); }

void drop_database(const std::filesystem::path& dir) {
  if (!on_postgres() || server_url().empty()) return;
  pqxx::connection connection(server_url());
  pqxx::nontransaction work(connection);
  // CASCADE drops the tables along with the schema, and IF EXISTS makes a repeated call harmless,
  // as when a fixture and its TempDir both clean up.
  work.exec("DROP SCHEMA IF EXISTS " + work.quote_name(schema_of(dir)) + " CASCADE");
}

}  // namespace zemko::test
