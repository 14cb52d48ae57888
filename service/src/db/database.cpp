/*
 * Routes each transaction either into the read transaction already open on this thread or to the
 * backend's run_transaction. A thread-local pointer tells the two apart, so callers of transact
 * need not know whether share_reads surrounds them. Writes also feed readiness_: a StorageFault
 * marks a refusal, and a completed check_writes clears it, which an ordinary successful write does
 * not do.
 */
#include "db/database.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "domain/failure.hpp"
#include "domain/text_rules.hpp"

namespace zemko::db {
namespace {

// The read transaction that share_reads holds open on this thread.
struct SharedRead {
  const Database* database;
  Connection* connection;
};
// Points into the stack frame of a running share_reads, and is null outside one.
thread_local SharedRead* shared_read = nullptr;

// Compares the database too, so a share on one Database never captures reads meant for another.
bool sharing(const Database* database) {
  return shared_read != nullptr && shared_read->database == database;
}

}  // namespace

void require_storable(const std::vector<Value>& params) {
  const bool storable = std::all_of(params.begin(), params.end(), [](const Value& value) {
    const auto* text = std::get_if<std::string>(&value);
    return !text || (text->find('\0') == std::string::npos && is_utf8(*text));
  });
  if (!storable) throw Failure("invalid_request");
}

void Database::transact(Access access, const std::function<void(Connection&)>& work) {
  if (sharing(this)) {
    if (access == Access::write) throw std::logic_error("a write inside a shared read");
    return work(*shared_read->connection);
  }
  try {
    run_transaction(access, work);
  } catch (const StorageFault& fault) {
    if (access == Access::write) readiness_.refused(fault);
    throw;
  }
}

void Database::check_writes() {
  transact(Access::write, [](Connection& connection) {
    // The first check inserts the row with checks = 1; the next finds id 1 taken and makes it 2,
    // so every check really writes.
    connection.execute(
        "INSERT INTO write_checks (id, checks) VALUES (1, 1) "
        "ON CONFLICT (id) DO UPDATE SET checks = write_checks.checks + 1",
        {});
  });
  readiness_.taken();
}

bool Database::takes_writes() {
  if (readiness_.claim_check()) {
    try {
      check_writes();
    } catch (const std::exception&) {
      // A lasting refusal was noted on its way out; a passing one (a lock held too long, a lost
      // connection) says nothing either way.
    }
  }
  return readiness_.ready();
}

void Database::share_reads(const std::function<void()>& work) {
  if (sharing(this)) return work();
  run_transaction(Access::read, [&](Connection& connection) {
    SharedRead scope{this, &connection};
    SharedRead* const outer = std::exchange(shared_read, &scope);
    try {
      work();
    } catch (...) {
      // Restored on a throw as well, or later reads on this thread would follow a pointer to the
      // destroyed scope.
      shared_read = outer;
      throw;
    }
    shared_read = outer;
  });
}

std::int64_t Row::integer(std::size_t column) const {
  return std::get<std::int64_t>(values.at(column));
}

// Null becomes an empty string and an integer its decimal digits, so 42 reads as "42"; a column
// past the end throws std::out_of_range.
std::string Row::text(std::size_t column) const {
  const Value& value = values.at(column);
  if (std::holds_alternative<std::nullptr_t>(value)) return {};
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  return std::get<std::string>(value);
}

// Only null gives nullopt; a text value throws std::bad_variant_access.
std::optional<std::int64_t> Row::optional_integer(std::size_t column) const {
  const Value& value = values.at(column);
  if (std::holds_alternative<std::nullptr_t>(value)) return std::nullopt;
  return std::get<std::int64_t>(value);
}

}  // namespace zemko::db
