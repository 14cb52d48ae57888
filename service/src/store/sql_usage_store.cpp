// Usage records on SQL: batched reports with idempotency keys, and sums made by the database.
#include "domain/clock.hpp"
#include "domain/failure.hpp"
#include "store/sql_store.hpp"
#include "store/sql_text.hpp"

namespace zemko {
namespace {

using db::Access;
using db::Connection;
using db::Row;

constexpr std::string_view in_span = " WHERE user_id = $1 AND occurred_at >= $2 AND occurred_at <= $3";

TokenCounts read_tokens(const Row& row, std::size_t first) {
  return TokenCounts{row.integer(first), row.integer(first + 1), row.integer(first + 2),
                     row.integer(first + 3), row.integer(first + 4)};
}

// The answer stored for an earlier report under the same key, or nothing when the key is new.
std::optional<std::int64_t> earlier_answer(Connection& connection, std::int64_t user_id,
                                           const IdempotencyKey& key) {
  connection.execute("DELETE FROM idempotency_keys WHERE created_at < $1",
                     {unix_now() - key.kept_seconds});
  const db::Rows rows = connection.query(
      "SELECT body_hash, accepted FROM idempotency_keys WHERE user_id = $1 AND idem_key = $2",
      {user_id, key.key});
  if (rows.empty()) return std::nullopt;
  if (rows.front().text(0) != key.body_hash) throw Failure("idempotency_conflict");
  return rows.front().integer(1);
}

void insert_record(Connection& connection, const UsageReport& report, const UsageRecord& record,
                   std::int64_t now) {
  const TokenCounts& t = record.tokens;
  connection.execute(
      "INSERT INTO usage_records (team_id, user_id, occurred_at, model, input_tokens, "
      "cached_tokens, cache_write_tokens, output_tokens, reasoning_tokens, created_at) VALUES "
      "($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
      {report.team_id, report.user_id, record.occurred_at, record.model, t.input, t.cached,
       t.cache_write, t.output, t.reasoning, now});
}

}  // namespace

std::int64_t SqlStore::report_usage(const UsageReport& report) {
  std::int64_t accepted = 0;
  database_.transact(Access::write, [&](Connection& connection) {
    if (report.idempotency) {
      if (auto earlier = earlier_answer(connection, report.user_id, *report.idempotency)) {
        accepted = *earlier;
        return;
      }
    }
    const std::int64_t now = unix_now();
    for (const UsageRecord& record : report.records) insert_record(connection, report, record, now);
    accepted = static_cast<std::int64_t>(report.records.size());
    if (report.idempotency) {
      connection.execute(
          "INSERT INTO idempotency_keys (user_id, idem_key, body_hash, accepted, created_at) "
          "VALUES ($1, $2, $3, $4, $5)",
          {report.user_id, report.idempotency->key, report.idempotency->body_hash, accepted, now});
    }
  });
  return accepted;
}

UsageSummary SqlStore::usage_summary(const UsageSpan& span) {
  UsageSummary summary;
  database_.transact(Access::read, [&](Connection& connection) {
    // SUM of BIGINT is NUMERIC on PostgreSQL; the casts keep every backend's answer an integer.
    const Row row =
        connection
            .query(sql({"SELECT CAST(COALESCE(SUM(input_tokens), 0) AS BIGINT), "
                        "CAST(COALESCE(SUM(cached_tokens), 0) AS BIGINT), "
                        "CAST(COALESCE(SUM(cache_write_tokens), 0) AS BIGINT), "
                        "CAST(COALESCE(SUM(output_tokens), 0) AS BIGINT), "
                        "CAST(COALESCE(SUM(reasoning_tokens), 0) AS BIGINT), COUNT(*) "
                        "FROM usage_records",
                        in_span}),
                   {span.user_id, span.from, span.to})
            .front();
    summary = UsageSummary{read_tokens(row, 0), row.integer(5)};
  });
  return summary;
}

UsagePage SqlStore::usage_records(const UsageSpan& span, std::int64_t limit) {
  UsagePage page;
  database_.transact(Access::read, [&](Connection& connection) {
    page.total = connection.query(sql({"SELECT COUNT(*) FROM usage_records", in_span}),
                                  {span.user_id, span.from, span.to})
                     .front()
                     .integer(0);
    const db::Rows rows = connection.query(
        sql({"SELECT id, occurred_at, model, input_tokens, cached_tokens, cache_write_tokens, "
             "output_tokens, reasoning_tokens FROM usage_records",
             in_span, " ORDER BY occurred_at DESC, id DESC LIMIT $4"}),
        {span.user_id, span.from, span.to, limit});
    for (const Row& row : rows) {
      page.items.push_back(UsageRecord{row.integer(0), row.integer(1), row.text(2),
                                       read_tokens(row, 3)});
    }
  });
  return page;
}

}  // namespace zemko
