#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/write_readiness.hpp"

namespace zemko::db {

// One SQL value. Both backends use only these three column kinds.
using Value = std::variant<std::nullptr_t, std::int64_t, std::string>;

struct Row {
  std::vector<Value> values;

  std::int64_t integer(std::size_t column) const;
  std::string text(std::size_t column) const;
  std::optional<std::int64_t> optional_integer(std::size_t column) const;
};

using Rows = std::vector<Row>;

// Refuses (Failure "invalid_request") a text value that is not UTF-8 or holds NUL, which
// PostgreSQL cannot store as given. Both backends check every value they bind, so that both
// store exactly what they accept.
void require_storable(const std::vector<Value>& params);

// SQL statements use PostgreSQL-style placeholders ($1, $2, ...) on every backend, so the
// same statement text serves SQLite and PostgreSQL.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual Rows query(std::string_view sql, const std::vector<Value>& params) = 0;
  // Runs a statement and answers how many rows it changed.
  virtual std::int64_t execute(std::string_view sql, const std::vector<Value>& params) = 0;
};

enum class Access { read, write };

// A pool of connections with transactions. Write transactions must behave as if run one after
// another (SQLite: BEGIN IMMEDIATE; PostgreSQL: SERIALIZABLE with retries), because the store
// checks counts and states before it writes.
class Database {
 public:
  virtual ~Database() = default;
  // Inside share_reads on the same thread, a read joins the shared transaction.
  void transact(Access access, const std::function<void(Connection&)>& work);
  // Runs `work` with every read it starts on this thread in one read transaction, so that a
  // request's session check and its reads cost one transaction and see one snapshot. A write
  // inside is a programming error (std::logic_error): the snapshot would hide it from the reads
  // after it.
  void share_reads(const std::function<void()>& work);
  // Dialect name used to pick the few dialect-specific pieces of the schema.
  virtual std::string_view dialect() const = 0;

  // Rewrites a row of its own, so that a database that takes no writes shows it now rather than
  // at a user's request: throws when the write fails (a StorageFault for a lasting reason), and
  // makes the database ready for writes again when it succeeds.
  void check_writes();
  // Whether the database takes writes as far as the last write told (see WriteReadiness); runs
  // a write check when one is due.
  bool takes_writes();

 protected:
  virtual void run_transaction(Access access, const std::function<void(Connection&)>& work) = 0;

 private:
  WriteReadiness readiness_;
};

}  // namespace zemko::db
