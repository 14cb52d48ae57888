// Usage records on SQL: batched reports with idempotency keys and record ids, and sums made by
// the database.
#include <array>
#include <map>

#include "domain/clock.hpp"
#include "domain/failure.hpp"
#include "store/ai_account_scope.hpp"
#include "store/sql_store.hpp"
#include "store/sql_text.hpp"

namespace zemko {
namespace {

using db::Access;
using db::Connection;
using db::Row;

constexpr std::string_view in_span =
    " WHERE user_id = $1 AND occurred_at >= $2 AND occurred_at <= $3";
// Bucket widths, coarse to fine, down to single seconds: a summary reads at most a few hundred
// bucket rows (the span's days, then the hours, quarter hours, minutes and seconds left at its
// ends) and never a record, however many records one second holds.
constexpr std::array<std::int64_t, 5> bucket_widths = {86400, 3600, 900, 60, 1};
constexpr std::array<std::string_view, 5> token_columns = {
    "input_tokens", "cached_tokens", "cache_write_tokens", "output_tokens", "reasoning_tokens"};
constexpr std::string_view sum_columns =
    "input_tokens, cached_tokens, cache_write_tokens, output_tokens, reasoning_tokens";
// Stored counts are at most max_token_count and buckets stop at token_cap, so summing each
// count's high and low 32 bits apart cannot overflow 64 bits however many rows a span holds.
constexpr std::int64_t low_bits = std::int64_t{1} << 32;
constexpr std::int64_t token_cap = max_token_count + 1;

// One half-open range [from, to) of bucket starts of one width.
struct Piece {
  std::int64_t width = 0;
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// Two pieces per width: the span's largest whole buckets, then the finer ones around them, down
// to the seconds at both ends. Empty pieces have from == to.
std::vector<Piece> span_pieces(const UsageSpan& span) {
  const std::int64_t end = span.to + 1;
  std::optional<std::pair<std::int64_t, std::int64_t>> covered;
  std::vector<Piece> pieces;
  for (const std::int64_t width : bucket_widths) {
    const std::int64_t first = (span.from + width - 1) / width * width;
    const std::int64_t last = end / width * width;
    if (first >= last) {
      const std::int64_t at = covered ? covered->first : first;
      pieces.insert(pieces.end(), {{width, at, at}, {width, at, at}});
      continue;
    }
    if (covered) {
      pieces.insert(pieces.end(), {{width, first, covered->first}, {width, covered->second, last}});
    } else {
      pieces.insert(pieces.end(), {{width, first, last}, {width, last, last}});
    }
    covered.emplace(first, last);
  }
  return pieces;
}

// The sums of high and of low parts per token column, then the number of records. SUM of BIGINT
// is NUMERIC on PostgreSQL; the casts keep every backend's answer an integer.
std::string token_sums() {
  std::string sums;
  const auto sum = [&sums](const std::string& expression) {
    sums += "CAST(COALESCE(SUM(" + expression + "), 0) AS BIGINT), ";
  };
  for (const std::string_view column : token_columns) {
    sum(std::string(column) + " / " + std::to_string(low_bits));
    sum(std::string(column) + " % " + std::to_string(low_bits));
  }
  sums += "CAST(COALESCE(SUM(record_count), 0) AS BIGINT)";
  return sums;
}

// The statement summing the pieces of span_pieces(), in their order, as $2 onwards.
const std::string& span_totals_sql() {
  static const std::string text = [] {
    std::string parts;
    int slot = 2;
    const auto range = [&slot](std::string_view column) {
      const std::string from = "$" + std::to_string(slot++);
      const std::string to = "$" + std::to_string(slot++);
      return std::string(column) + " >= " + from + " AND " + std::string(column) + " < " + to;
    };
    for (const std::int64_t width : bucket_widths) {
      for (int side = 0; side < 2; ++side) {
        parts += sql({parts.empty() ? "" : " UNION ALL ", "SELECT ", sum_columns,
                      ", record_count FROM usage_buckets WHERE user_id = $1 AND width = ",
                      std::to_string(width), " AND ", range("bucket_start")});
      }
    }
    return sql({"SELECT ", token_sums(), " FROM (", parts, ") parts"});
  }();
  return text;
}

TokenCounts read_tokens(const Row& row, std::size_t first) {
  return TokenCounts{row.integer(first), row.integer(first + 1), row.integer(first + 2),
                     row.integer(first + 3), row.integer(first + 4)};
}

// One token total from the sums of its high and low parts, checked against max_token_count.
std::int64_t token_total(const Row& row, std::size_t first) {
  const std::int64_t high = row.integer(first);
  const std::int64_t low = row.integer(first + 1);
  if (high > max_token_count / low_bits || low > max_token_count) {
    throw Failure("usage_too_large");
  }
  const std::int64_t total = high * low_bits + low;
  if (total > max_token_count) throw Failure("usage_too_large");
  return total;
}

constexpr std::size_t record_count_column = 2 * token_columns.size();

// The row of span_totals_sql() for a span.
Row span_sums(Connection& connection, const UsageSpan& span) {
  std::vector<db::Value> params = {span.user_id};
  for (const Piece& piece : span_pieces(span)) params.insert(params.end(), {piece.from, piece.to});
  return connection.query(span_totals_sql(), params).front();
}

// "bucket.column + excluded.column", stopping at token_cap: a bucket at the cap makes every
// span holding it too large to answer, and its sum never overflows.
std::string capped_sum(std::string_view column) {
  const std::string sum =
      "usage_buckets." + std::string(column) + " + excluded." + std::string(column);
  const std::string cap = std::to_string(token_cap);
  return std::string(column) + " = CASE WHEN " + sum + " > " + cap + " THEN " + cap + " ELSE " +
         sum + " END";
}

const std::string& add_to_buckets_sql() {
  static const std::string text = [] {
    std::string updates;
    for (const std::string_view column : token_columns) updates += capped_sum(column) + ", ";
    return sql({"INSERT INTO usage_buckets (user_id, width, bucket_start, ", sum_columns,
                ", record_count) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, 1) ON CONFLICT "
                "(user_id, width, bucket_start) DO UPDATE SET ",
                updates, "record_count = usage_buckets.record_count + 1"});
  }();
  return text;
}

void add_to_buckets(Connection& connection, std::int64_t user_id, const UsageRecord& record) {
  const TokenCounts& t = record.tokens;
  for (const std::int64_t width : bucket_widths) {
    connection.execute(add_to_buckets_sql(),
                       {user_id, width, record.occurred_at / width * width, t.input, t.cached,
                        t.cache_write, t.output, t.reasoning});
  }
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

// Stores a record unless the user already has one with its id; answers whether it stored it.
// The unique index decides, so concurrent reports of one id store it once.
bool insert_record(Connection& connection, const UsageReport& report, const UsageRecord& record,
                   std::int64_t now) {
  const TokenCounts& t = record.tokens;
  const auto optional = [](const auto& value) {
    return value ? db::Value(*value) : db::Value(nullptr);
  };
  const std::int64_t inserted = connection.execute(
      "INSERT INTO usage_records (team_id, user_id, occurred_at, model, input_tokens, "
      "cached_tokens, cache_write_tokens, output_tokens, reasoning_tokens, created_at, record_id, "
      "ai_account_id, source, unmetered_bytes) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14) "
      "ON CONFLICT (user_id, record_id) WHERE record_id IS NOT NULL DO NOTHING",
      {report.team_id, report.user_id, record.occurred_at, record.model, t.input, t.cached,
       t.cache_write, t.output, t.reasoning, now, optional(record.record_id),
       optional(record.ai_account_id), record.source, optional(record.unmetered_bytes)});
  if (inserted == 0) return false;
  add_to_buckets(connection, report.user_id, record);
  return true;
}

// Whether `id` is a LOCAL account that `scope` sees: the one kind of account a desktop record may
// name (a shared account's calls are recorded by the relay).
bool is_own_local_account(Connection& connection, const AiAccountScope& scope, std::int64_t id) {
  Conditions where = account_seen_by(scope, id);
  where.add("a.usage_scope = 'LOCAL'");
  return !connection.query(sql({"SELECT 1 FROM ai_accounts a", where.clause()}), where.params())
              .empty();
}

// The report's records, each desktop record naming its account only when the reporter may name
// it; the relay's records name the account the relay checked.
std::vector<UsageRecord> records_to_store(Connection& connection, const UsageReport& report) {
  std::vector<UsageRecord> records = report.records;
  std::map<std::int64_t, bool> own;
  for (UsageRecord& record : records) {
    if (!record.ai_account_id || record.source != "desktop") continue;
    auto [known, fresh] = own.try_emplace(*record.ai_account_id, false);
    if (fresh) known->second = is_own_local_account(connection, report.accounts, known->first);
    if (!known->second) record.ai_account_id.reset();
  }
  return records;
}

}  // namespace

UsageOutcome SqlStore::report_usage(const UsageReport& report) {
  const auto reported = static_cast<std::int64_t>(report.records.size());
  UsageOutcome outcome;
  database_.transact(Access::write, [&](Connection& connection) {
    outcome = UsageOutcome{};
    if (report.idempotency) {
      // The same body under the same key: the records it did not store were duplicates then.
      if (auto earlier = earlier_answer(connection, report.user_id, *report.idempotency)) {
        outcome = UsageOutcome{*earlier, reported - *earlier};
        return;
      }
    }
    const std::int64_t now = unix_now();
    for (const UsageRecord& record : records_to_store(connection, report)) {
      ++(insert_record(connection, report, record, now) ? outcome.accepted : outcome.duplicates);
    }
    if (report.idempotency) {
      connection.execute(
          "INSERT INTO idempotency_keys (user_id, idem_key, body_hash, accepted, created_at) "
          "VALUES ($1, $2, $3, $4, $5)",
          {report.user_id, report.idempotency->key, report.idempotency->body_hash, outcome.accepted,
           now});
    }
  });
  return outcome;
}

UsageSummary SqlStore::usage_summary(const UsageSpan& span) {
  UsageSummary summary;
  database_.transact(Access::read, [&](Connection& connection) {
    const Row row = span_sums(connection, span);
    summary.tokens = TokenCounts{token_total(row, 0), token_total(row, 2), token_total(row, 4),
                                 token_total(row, 6), token_total(row, 8)};
    summary.count = row.integer(record_count_column);
  });
  return summary;
}

UsagePage SqlStore::usage_records(const UsageSpan& span, std::int64_t limit) {
  UsagePage page;
  database_.transact(Access::read, [&](Connection& connection) {
    page.total = span_sums(connection, span).integer(record_count_column);
    const db::Rows rows = connection.query(
        sql({"SELECT id, occurred_at, model, input_tokens, cached_tokens, cache_write_tokens, "
             "output_tokens, reasoning_tokens, ai_account_id, source, unmetered_bytes FROM "
             "usage_records",
             in_span, " ORDER BY occurred_at DESC, id DESC LIMIT $4"}),
        {span.user_id, span.from, span.to, limit});
    for (const Row& row : rows) {
      page.items.push_back(UsageRecord{row.integer(0), row.integer(1), row.text(2),
                                       read_tokens(row, 3), std::nullopt,
                                       row.optional_integer(8), row.text(9),
                                       row.optional_integer(10)});
    }
  });
  return page;
}

}  // namespace zemko
