#include "db/pg_database.hpp"

#include <libpq-fe.h>

#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "db/storage_fault.hpp"
#include "metrics/figures.hpp"

namespace zemko::db {
namespace {

// Conflicting SERIALIZABLE transactions fail fast and succeed on a later try; the limit only
// stops a transaction that can never finish.
constexpr int max_attempts = 50;
constexpr std::int64_t migration_lock_key = 0x7a656d6b6f;

// Type identifiers of the server's built-in types, fixed in its catalog.
enum : Oid { bool_type = 16, int8_type = 20, int2_type = 21, int4_type = 23, numeric_type = 1700 };

struct ResultFree {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

struct ConnectionFinish {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
using Handle = std::unique_ptr<PGconn, ConnectionFinish>;

// The server refused a transaction because of a concurrent one (a serialization failure or a
// deadlock): nothing was committed, so the work can run again.
struct Conflict : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The connection was lost before a commit was sent: nothing was committed.
struct Broken : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Handle connect(const std::string& url) {
  Handle connection(PQconnectdb(url.c_str()));
  if (!connection) throw std::runtime_error("PostgreSQL: out of memory");
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    throw std::runtime_error(std::string("PostgreSQL: ") + PQerrorMessage(connection.get()));
  }
  // Notices (such as "already exists, skipping" from the schema) are not errors.
  PQsetNoticeProcessor(connection.get(), [](void*, const char*) {}, nullptr);
  return connection;
}

// What an operator does about a failure that lasts, by its SQLSTATE; empty for one that passes
// or is a bug.
std::string remedy_for(std::string_view state) {
  if (state == "53100") return "free space on the database server";
  if (state == "25006") {
    return "point db at a server that takes writes (a primary, not a standby), with "
           "default_transaction_read_only off";
  }
  if (state == "42501") {
    return "grant the service's role the rights on the service's tables, or make it their owner";
  }
  if (state == "58030") return "check the database server's disk";
  return "";
}

// Throws for a failed command: Conflict for the errors a retry may cure, StorageFault for those
// that last until an operator acts, else runtime_error.
void check(const PGresult* result, PGconn* connection) {
  const ExecStatusType status = PQresultStatus(result);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
  if (PQstatus(connection) == CONNECTION_BAD) throw Broken(PQerrorMessage(connection));
  const char* field = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  const std::string_view state = field ? field : "";
  // The server's message ends with a line break.
  std::string message = std::string("PostgreSQL: ") + PQresultErrorMessage(result);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  if (state == "40001" || state == "40P01") throw Conflict(message);
  const std::string remedy = remedy_for(state);
  if (!remedy.empty()) throw StorageFault(message, remedy);
  throw std::runtime_error(message);
}

Value read(const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return nullptr;
  const char* text = PQgetvalue(result, row, column);
  switch (PQftype(result, column)) {
    case int8_type:
    case int2_type:
    case int4_type:
      return static_cast<std::int64_t>(std::stoll(text));
    case bool_type:
      return std::int64_t{text[0] == 't' ? 1 : 0};
    case numeric_type: {
      const std::string_view number(text, PQgetlength(result, row, column));
      if (number.find_first_not_of("-0123456789") == std::string_view::npos) return std::stoll(text);
      return std::string(number);
    }
    default:
      return std::string(text, PQgetlength(result, row, column));
  }
}

Rows read(const PGresult* result) {
  const int count = PQntuples(result);
  const int columns = PQnfields(result);
  Rows rows(count);
  for (int row = 0; row < count; ++row) {
    rows[row].values.reserve(columns);
    for (int column = 0; column < columns; ++column) {
      rows[row].values.push_back(read(result, row, column));
    }
  }
  return rows;
}

// Prepared statements are named s0, s1, … in the order of their first use on a connection.
std::string statement_name(std::size_t index) {
  std::string name = "s";
  name += std::to_string(index);
  return name;
}

void back_off(int attempt) {
  thread_local std::minstd_rand random{std::random_device{}()};
  const int ceiling_ms = std::min(50, 1 << std::min(attempt, 6));
  std::uniform_int_distribution<int> pause(0, ceiling_ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
}

}  // namespace

// One server connection. Round trips are what a request pays for on this backend, so commands
// go out in libpq's pipeline mode: a transaction's BEGIN travels with its first statement (and a
// statement's PREPARE with its first use), and a read transaction's COMMIT is sent without
// waiting; its answer is read before the connection's next command.
class PgConnection final : public Connection {
 public:
  explicit PgConnection(const std::string& url) : connection_(connect(url)) {}

  void run(Access access, const std::function<void(Connection&)>& work) {
    read_unanswered_commit();
    begin_ = access == Access::write ? "BEGIN ISOLATION LEVEL SERIALIZABLE"
                                     : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
    try {
      work(*this);
    } catch (...) {
      roll_back();
      throw;
    }
    if (begin_) {  // nothing was run: there is no transaction to end
      begin_ = nullptr;
      return;
    }
    if (access == Access::write) return commit();
    send("COMMIT");
    sync();
    commit_unanswered_ = true;
  }

  Rows query(std::string_view sql, const std::vector<Value>& params) override {
    return read(exec(sql, params).get());
  }

  std::int64_t execute(std::string_view sql, const std::vector<Value>& params) override {
    const Result result = exec(sql, params);
    const char* changed = PQcmdTuples(result.get());  // owned by the result
    return *changed ? std::stoll(changed) : 0;
  }

 private:
  Result exec(std::string_view sql, const std::vector<Value>& params) {
    // Schema statements take no values and may hold several commands, which only the simple
    // protocol runs.
    if (params.empty()) return exec_simple(std::string(sql));
    require_storable(params);
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (const auto* number = std::get_if<std::int64_t>(&params[i])) {
        texts[i] = std::to_string(*number);
      } else if (const auto* text = std::get_if<std::string>(&params[i])) {
        texts[i] = *text;
      } else {
        continue;
      }
      values[i] = texts[i].c_str();
    }
    enter_pipeline();
    send_begin();
    const std::string key(sql);
    auto found = statements_.find(key);
    const bool prepare = found == statements_.end();
    const std::string name = prepare ? statement_name(statements_.size()) : found->second;
    if (prepare) queue(PQsendPrepare(connection_.get(), name.c_str(), key.c_str(), 0, nullptr));
    queue(PQsendQueryPrepared(connection_.get(), name.c_str(), static_cast<int>(values.size()),
                              values.data(), nullptr, nullptr, 0));
    sync();
    std::vector<Result> results = answers();
    // A prepared statement outlives a failed or rolled-back transaction.
    const PGresult* prepared = prepare ? results[results.size() - 2].get() : nullptr;
    if (prepared && PQresultStatus(prepared) == PGRES_COMMAND_OK) statements_.emplace(key, name);
    for (const Result& result : results) check(result.get(), connection_.get());
    return std::move(results.back());
  }

  Result exec_simple(const std::string& sql) {
    read_unanswered_commit();
    if (begin_) run_simple(std::exchange(begin_, nullptr));
    return run_simple(sql.c_str());
  }

  Result run_simple(const char* sql) {
    Result result(PQexec(connection_.get(), sql));
    if (!result) lost();
    check(result.get(), connection_.get());
    return result;
  }

  void commit() {
    send("COMMIT");
    sync();
    try {
      for (const Result& result : answers()) check(result.get(), connection_.get());
    } catch (const Broken& lost) {
      // The commit may or may not have happened: running the work again could do it twice.
      throw std::runtime_error(std::string("PostgreSQL: connection lost during COMMIT: ") +
                               lost.what());
    }
  }

  // After a failure the transaction is ended. A pipeline still open means that sending failed
  // (Broken is on its way to the pool, which drops the connection), so there is nothing to end.
  void roll_back() {
    if (begin_) {
      begin_ = nullptr;
      return;
    }
    if (PQstatus(connection_.get()) == CONNECTION_BAD ||
        PQpipelineStatus(connection_.get()) != PQ_PIPELINE_OFF) {
      return;
    }
    try {
      run_simple("ROLLBACK");
    } catch (const std::exception&) {
      // The connection is unusable; the next use reports it as lost.
    }
  }

  void read_unanswered_commit() {
    if (!commit_unanswered_) return;
    commit_unanswered_ = false;
    // A read-only transaction has nothing to lose at its end; only a lost connection matters.
    answers();
  }

  void enter_pipeline() {
    read_unanswered_commit();
    if (PQpipelineStatus(connection_.get()) == PQ_PIPELINE_OFF &&
        !PQenterPipelineMode(connection_.get())) {
      lost();
    }
  }

  void send_begin() {
    if (begin_) send(std::exchange(begin_, nullptr));
  }

  void send(const char* command) {
    enter_pipeline();
    queue(PQsendQueryParams(connection_.get(), command, 0, nullptr, nullptr, nullptr, nullptr, 0));
  }

  void queue(int sent) {
    if (!sent) lost();
    ++sent_;
  }

  void sync() {
    if (!PQpipelineSync(connection_.get())) lost();
  }

  // Reads the answers up to the pipeline's sync point, one result per command sent, and leaves
  // pipeline mode.
  std::vector<Result> answers() {
    std::vector<Result> results;
    Result current;
    for (;;) {
      PGresult* raw = PQgetResult(connection_.get());
      if (PQstatus(connection_.get()) == CONNECTION_BAD) {
        PQclear(raw);
        lost();
      }
      if (!raw) {  // the end of one command's results
        results.push_back(std::move(current));
        if (results.size() > sent_) lost();
        continue;
      }
      if (PQresultStatus(raw) == PGRES_PIPELINE_SYNC) {
        PQclear(raw);
        break;
      }
      current.reset(raw);
    }
    if (results.size() != sent_) lost();
    sent_ = 0;
    PQexitPipelineMode(connection_.get());
    return results;
  }

  [[noreturn]] void lost() { throw Broken(PQerrorMessage(connection_.get())); }

  Handle connection_;
  // The BEGIN that goes out with the transaction's first statement, if none has yet.
  const char* begin_ = nullptr;
  bool commit_unanswered_ = false;
  std::size_t sent_ = 0;
  std::unordered_map<std::string, std::string> statements_;
};

// A pool slot held for one transaction; it goes back to the pool when the lease ends.
class PgDatabase::Lease {
 public:
  explicit Lease(PgDatabase& pool) : pool_(pool), connection_(pool.acquire()) {}
  ~Lease() { pool_.release(std::move(connection_)); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  PgConnection& connection() { return *connection_; }
  // Drops a broken connection; its slot connects afresh when next used.
  void discard() { connection_.reset(); }

 private:
  PgDatabase& pool_;
  std::unique_ptr<PgConnection> connection_;
};

PgDatabase::PgDatabase(std::string url, std::size_t pool_size)
    : url_(std::move(url)), free_slots_(pool_size) {
  // Connect once now, so that a wrong address or login fails at start.
  release(acquire());
}

PgDatabase::~PgDatabase() = default;

std::unique_ptr<PgConnection> PgDatabase::acquire() {
  {
    std::unique_lock lock(mutex_);
    if (free_slots_ == 0) {
      const metrics::Raised waiting(metrics::figures().db_waiting);
      available_.wait(lock, [this] { return free_slots_ > 0; });
    }
    --free_slots_;
    ++metrics::figures().db_connections_in_use;
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      return connection;
    }
  }
  try {
    return std::make_unique<PgConnection>(url_);
  } catch (...) {
    release(nullptr);
    throw;
  }
}

void PgDatabase::release(std::unique_ptr<PgConnection> connection) {
  {
    std::lock_guard lock(mutex_);
    if (connection) idle_.push_back(std::move(connection));
    ++free_slots_;
    --metrics::figures().db_connections_in_use;
  }
  available_.notify_one();
}

void PgDatabase::run_transaction(Access access, const std::function<void(Connection&)>& work) {
  for (int attempt = 1;; ++attempt) {
    if (attempt > 1) {
      ++metrics::figures().db_transaction_retries;
      back_off(attempt);
    }
    Lease lease(*this);
    try {
      lease.connection().run(access, work);
      return;
    } catch (const Conflict&) {
      if (attempt == max_attempts) throw;
    } catch (const Broken&) {
      // A connection lost during the commit is reported otherwise and not retried.
      lease.discard();
      if (attempt == max_attempts) throw;
    }
  }
}

void PgDatabase::exclusively(const std::function<void()>& work) {
  const Handle connection = connect(url_);
  const std::string key = std::to_string(migration_lock_key);
  const auto run = [&connection](const std::string& sql) {
    const Result result(PQexec(connection.get(), sql.c_str()));
    check(result.get(), connection.get());
  };
  run("SELECT pg_advisory_lock(" + key + ")");
  work();
  run("SELECT pg_advisory_unlock(" + key + ")");
}

}  // namespace zemko::db
