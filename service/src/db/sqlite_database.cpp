#include "db/sqlite_database.hpp"

#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "db/storage_fault.hpp"
#include "metrics/figures.hpp"

namespace zemko::db {
namespace {

constexpr int busy_timeout_ms = 10000;

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

struct HandleCloser {
  void operator()(sqlite3* handle) const { sqlite3_close_v2(handle); }
};

// What an operator does about a failure that lasts; empty for one that passes or is a bug.
std::string remedy_for(int code) {
  switch (code & 0xff) {
    case SQLITE_FULL:
      return "free space on the file system that holds the database";
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
      return "the service's user must be able to write the database file, the -wal and -shm "
             "files beside it and their folder, on a file system mounted read-write";
    case SQLITE_IOERR:
      return "check the disk and the file system that hold the database, and their free space";
    case SQLITE_NOTADB:
      return "name the service's own database file, or a path where none exists yet";
    case SQLITE_CORRUPT:
      return "restore the database from a backup";
    default:
      return "";
  }
}

// Throws the failure `code` as a StorageFault when it lasts, else as a runtime_error. When a call
// to the system failed, its error (`system_error`) tells more than SQLite's own message ("disk
// I/O error").
[[noreturn]] void fail(int code, std::string message, int system_error) {
  const int primary = code & 0xff;
  if ((primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) && system_error != 0) {
    message += std::string(": ") + std::strerror(system_error);
  }
  const std::string remedy = remedy_for(code);
  if (!remedy.empty()) throw StorageFault("SQLite: " + message, remedy);
  throw std::runtime_error("SQLite: " + message);
}

// A prepared statement plus, for each SQLite parameter slot, the index of the value bound to it
// (the slot named "$3" takes the third value).
struct Prepared {
  std::unique_ptr<sqlite3_stmt, StatementDeleter> statement;
  std::vector<std::size_t> value_index;
};

}  // namespace

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(const std::string& path) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    sqlite3* opened = nullptr;
    const int code = sqlite3_open_v2(path.c_str(), &opened, flags, nullptr);
    // Owned at once, so a failure below (a read-only file refuses the journal mode) closes it.
    handle_.reset(opened);
    if (code != SQLITE_OK) {
      const std::string message = opened ? sqlite3_errmsg(opened) : "out of memory";
      fail(code, message, opened ? sqlite3_system_errno(opened) : 0);
    }
    sqlite3_busy_timeout(handle_.get(), busy_timeout_ms);
    run("PRAGMA journal_mode=WAL");
    run("PRAGMA synchronous=FULL");
    run("PRAGMA foreign_keys=ON");
  }

  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  void run(const char* sql) {
    char* error = nullptr;
    const int code = sqlite3_exec(handle_.get(), sql, nullptr, nullptr, &error);
    if (code != SQLITE_OK) {
      std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      fail(code, message, sqlite3_system_errno(handle_.get()));
    }
  }

  Rows query(std::string_view sql, const std::vector<Value>& params) override {
    sqlite3_stmt* statement = bind(sql, params);
    Rows rows;
    while (step(statement)) {
      Row row;
      const int columns = sqlite3_column_count(statement);
      row.values.reserve(static_cast<std::size_t>(columns));
      for (int column = 0; column < columns; ++column)
        row.values.push_back(read(statement, column));
      rows.push_back(std::move(row));
    }
    return rows;
  }

  std::int64_t execute(std::string_view sql, const std::vector<Value>& params) override {
    sqlite3_stmt* statement = bind(sql, params);
    while (step(statement)) {
    }
    return sqlite3_changes(handle_.get());
  }

 private:
  Prepared& prepare(std::string_view sql) {
    const std::string key(sql);
    auto found = statements_.find(key);
    if (found != statements_.end()) return found->second;
    sqlite3_stmt* raw = nullptr;
    const int code =
        sqlite3_prepare_v2(handle_.get(), key.c_str(), static_cast<int>(key.size()), &raw, nullptr);
    if (code != SQLITE_OK) {
      fail(code, std::string("prepare: ") + sqlite3_errmsg(handle_.get()),
           sqlite3_system_errno(handle_.get()));
    }
    Prepared prepared{std::unique_ptr<sqlite3_stmt, StatementDeleter>(raw), {}};
    const int slots = sqlite3_bind_parameter_count(raw);
    for (int slot = 1; slot <= slots; ++slot) {
      const char* name = sqlite3_bind_parameter_name(raw, slot);
      if (!name || name[0] != '$') throw std::runtime_error("SQL placeholders must be $N");
      prepared.value_index.push_back(std::stoul(name + 1) - 1);
    }
    return statements_.emplace(key, std::move(prepared)).first->second;
  }

  sqlite3_stmt* bind(std::string_view sql, const std::vector<Value>& params) {
    require_storable(params);
    Prepared& prepared = prepare(sql);
    sqlite3_stmt* statement = prepared.statement.get();
    // A statement that has been stepped takes no new bindings until it is reset.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    for (std::size_t slot = 0; slot < prepared.value_index.size(); ++slot) {
      const Value& value = params.at(prepared.value_index[slot]);
      const int position = static_cast<int>(slot + 1);
      if (const auto* number = std::get_if<std::int64_t>(&value)) {
        sqlite3_bind_int64(statement, position, *number);
      } else if (const auto* text = std::get_if<std::string>(&value)) {
        sqlite3_bind_text(statement, position, text->data(), static_cast<int>(text->size()),
                          SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(statement, position);
      }
    }
    return statement;
  }

  bool step(sqlite3_stmt* statement) {
    const int code = sqlite3_step(statement);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    std::string message = sqlite3_errmsg(handle_.get());
    sqlite3_reset(statement);
    fail(code, message, sqlite3_system_errno(handle_.get()));
  }

  static Value read(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
      case SQLITE_NULL:
        return nullptr;
      case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
      default: {
        // Reals and blobs end up here as well and are returned as strings. The text is fetched
        // before the byte count because converting to text can change that count.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
      }
    }
  }

  // Declared first, so the statements are finalised before the handle closes.
  std::unique_ptr<sqlite3, HandleCloser> handle_;
  std::unordered_map<std::string, Prepared> statements_;
};

namespace {

// SQLite counts the memory it holds under one lock of the whole process, taken on every
// allocation, on which the workers' connections then queue; nothing here reads that count. Only
// possible before SQLite's first use in the process, and harmless to skip afterwards.
void stop_counting_memory() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

SqliteDatabase::SqliteDatabase(const std::string& path, std::size_t pool_size) {
  stop_counting_memory();
  // SQLite would only say that it cannot open the file.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty() && !std::filesystem::is_directory(folder)) {
    throw StorageFault("the folder " + folder.string() + " does not exist",
                       "create it, writable by the service's user");
  }
  for (std::size_t i = 0; i < pool_size; ++i)
    idle_.push_back(std::make_unique<SqliteConnection>(path));
}

SqliteDatabase::~SqliteDatabase() = default;

std::unique_ptr<SqliteConnection> SqliteDatabase::acquire() {
  std::unique_lock lock(mutex_);
  if (idle_.empty()) {
    const metrics::Raised waiting(metrics::figures().db_waiting);
    available_.wait(lock, [this] { return !idle_.empty(); });
  }
  auto connection = std::move(idle_.back());
  idle_.pop_back();
  ++metrics::figures().db_connections_in_use;
  return connection;
}

void SqliteDatabase::release(std::unique_ptr<SqliteConnection> connection) {
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(connection));
    --metrics::figures().db_connections_in_use;
  }
  available_.notify_one();
}

void SqliteDatabase::run_transaction(Access access, const std::function<void(Connection&)>& work) {
  auto connection = acquire();
  try {
    // IMMEDIATE takes the write lock up front, so checks made inside a write transaction hold
    // until its commit. Both ends are prepared once per connection, like every statement.
    connection->execute(access == Access::write ? "BEGIN IMMEDIATE" : "BEGIN", {});
    work(*connection);
    connection->execute("COMMIT", {});
  } catch (...) {
    try {
      connection->run("ROLLBACK");
    } catch (const std::exception&) {
      // The failed BEGIN left no transaction to roll back.
    }
    release(std::move(connection));
    throw;
  }
  release(std::move(connection));
}

}  // namespace zemko::db
