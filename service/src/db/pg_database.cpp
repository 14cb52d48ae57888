#include "db/pg_database.hpp"

#include <chrono>
#include <pqxx/pqxx>
#include <random>
#include <thread>
#include <unordered_map>

#include "metrics/figures.hpp"

namespace zemko::db {
namespace {

// Conflicting SERIALIZABLE transactions fail fast and succeed on a later try; the limit only
// stops a transaction that can never finish.
constexpr int max_attempts = 50;
constexpr std::int64_t migration_lock_key = 0x7a656d6b6f;

// Type identifiers of the server's built-in types, fixed in its catalog.
enum : pqxx::oid {
  bool_type = 16,
  int8_type = 20,
  int2_type = 21,
  int4_type = 23,
  numeric_type = 1700
};

Value read(const pqxx::field& field) {
  if (field.is_null()) return nullptr;
  switch (field.type()) {
    case int8_type:
    case int2_type:
    case int4_type:
      return static_cast<std::int64_t>(std::stoll(field.c_str()));
    case bool_type:
      return std::int64_t{field.c_str()[0] == 't' ? 1 : 0};
    case numeric_type: {
      const std::string text(field.c_str(), field.size());
      if (text.find_first_not_of("-0123456789") == std::string::npos) return std::stoll(text);
      return text;
    }
    default:
      return std::string(field.c_str(), field.size());
  }
}

Rows read(const pqxx::result& result) {
  Rows rows;
  rows.reserve(result.size());
  for (const pqxx::row& source : result) {
    Row row;
    row.values.reserve(source.size());
    for (const pqxx::field& field : source) row.values.push_back(read(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

void back_off(int attempt) {
  thread_local std::minstd_rand random{std::random_device{}()};
  const int ceiling_ms = std::min(50, 1 << std::min(attempt, 6));
  std::uniform_int_distribution<int> pause(0, ceiling_ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
}

}  // namespace

class PgConnection final : public Connection {
 public:
  explicit PgConnection(const std::string& url) : connection_(url) {}

  void run(Access access, const std::function<void(Connection&)>& work) {
    if (access == Access::write) {
      run_in<pqxx::transaction<pqxx::serializable>>(work);
    } else {
      run_in<pqxx::transaction<pqxx::repeatable_read, pqxx::read_only>>(work);
    }
  }

  Rows query(std::string_view sql, const std::vector<Value>& params) override {
    return read(exec(sql, params));
  }

  std::int64_t execute(std::string_view sql, const std::vector<Value>& params) override {
    return static_cast<std::int64_t>(exec(sql, params).affected_rows());
  }

 private:
  template <typename Transaction>
  void run_in(const std::function<void(Connection&)>& work) {
    Transaction transaction(connection_);
    transaction_ = &transaction;
    try {
      work(*this);
      transaction.commit();
    } catch (...) {
      transaction_ = nullptr;
      throw;
    }
    transaction_ = nullptr;
  }

  pqxx::result exec(std::string_view sql, const std::vector<Value>& params) {
    // Schema statements take no values and cannot be prepared.
    if (params.empty()) return transaction_->exec(std::string(sql));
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
    return transaction_->exec_prepared(statement(sql), pqxx::prepare::make_dynamic_params(values));
  }

  // Each distinct statement is prepared once per connection and reused by name.
  const std::string& statement(std::string_view sql) {
    const std::string key(sql);
    auto found = statements_.find(key);
    if (found != statements_.end()) return found->second;
    std::string name = "s" + std::to_string(statements_.size());
    connection_.prepare(name, key);
    return statements_.emplace(key, std::move(name)).first->second;
  }

  pqxx::connection connection_;
  pqxx::transaction_base* transaction_ = nullptr;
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
    } catch (const pqxx::transaction_rollback&) {
      // A serialization failure or deadlock: nothing was committed, so the work runs again.
      if (attempt == max_attempts) throw;
    } catch (const pqxx::broken_connection&) {
      // Lost before the commit was sent, so nothing was committed; the commit itself reports a
      // lost connection as pqxx::in_doubt_error, which is not retried.
      lease.discard();
      if (attempt == max_attempts) throw;
    }
  }
}

void PgDatabase::exclusively(const std::function<void()>& work) {
  pqxx::connection connection(url_);
  pqxx::nontransaction session(connection);
  const std::string key = std::to_string(migration_lock_key);
  session.exec("SELECT pg_advisory_lock(" + key + ")");
  work();
  session.exec("SELECT pg_advisory_unlock(" + key + ")");
}

}  // namespace zemko::db
