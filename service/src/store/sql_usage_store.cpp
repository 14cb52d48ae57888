// Usage records on SQL: batched reports with idempotency keys and record ids, and sums made by
// the database, of one user or of a whole team.
#include <algorithm>
#include <array>
#include <map>
#include <span>
#include <tuple>

#include "domain/clock.hpp"
#include "domain/failure.hpp"
#include "store/ai_account_scope.hpp"
#include "store/budget_store.hpp"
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
// A table of usage buckets and the columns it keeps them by besides their width and start: a
// user's own, a team's per member, AI account (0: none named) and model, and a team's whole.
struct BucketTable {
  std::string_view name;
  std::string_view keys;
  std::size_t key_count;
};
constexpr BucketTable user_buckets{"usage_buckets", "user_id", 1};
constexpr BucketTable team_buckets{"team_usage_buckets", "team_id, user_id, ai_account_id, model",
                                   4};
constexpr BucketTable team_series{"team_usage_series", "team_id", 1};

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

// Two pieces per width of `widths` (coarse to fine, ending with 1): the span's largest whole
// buckets, then the finer ones around them, down to the seconds at both ends. Empty pieces have
// from == to.
std::vector<Piece> span_pieces(const UsageSpan& span,
                               std::span<const std::int64_t> widths = bucket_widths) {
  const std::int64_t end = span.to + 1;
  std::optional<std::pair<std::int64_t, std::int64_t>> covered;
  std::vector<Piece> pieces;
  for (const std::int64_t width : widths) {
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

// The rows of one table's buckets of the owner $1 in the pieces of span_pieces() with `widths`,
// in their order, as $2 onwards; each row has the `selected` columns first.
std::string pieces_sql(std::string_view table, std::string_view owner, std::string_view selected,
                       std::span<const std::int64_t> widths) {
  std::string parts;
  int slot = 2;
  const auto range = [&slot](std::string_view column) {
    const std::string from = "$" + std::to_string(slot++);
    const std::string to = "$" + std::to_string(slot++);
    return std::string(column) + " >= " + from + " AND " + std::string(column) + " < " + to;
  };
  for (const std::int64_t width : widths) {
    for (int side = 0; side < 2; ++side) {
      parts += sql({parts.empty() ? "" : " UNION ALL ", "SELECT ", selected, sum_columns,
                    ", record_count FROM ", table, " WHERE ", owner, " = $1 AND width = ",
                    std::to_string(width), " AND ", range("bucket_start")});
    }
  }
  return parts;
}

// The statement summing the pieces of span_pieces(), in their order, as $2 onwards.
const std::string& span_totals_sql() {
  static const std::string text = sql(
      {"SELECT ", token_sums(), " FROM (", pieces_sql("usage_buckets", "user_id", "", bucket_widths),
       ") parts"});
  return text;
}

// A team's sums per member, AI account and model over the pieces of a span.
const std::string& team_group_sums_sql() {
  static const std::string text =
      sql({"SELECT user_id, ai_account_id, model, ", token_sums(), " FROM (",
           pieces_sql(team_buckets.name, "team_id", "user_id, ai_account_id, model, ",
                      bucket_widths),
           ") parts GROUP BY user_id, ai_account_id, model"});
  return text;
}

// The bucket widths that never cross a local midnight `offset_seconds` east of UTC.
std::vector<std::int64_t> widths_within_local_days(std::int64_t offset_seconds) {
  std::vector<std::int64_t> widths;
  for (const std::int64_t width : bucket_widths) {
    if (offset_seconds % width == 0) widths.push_back(width);
  }
  return widths;
}

// A team's sums per local day over the pieces of a span with `widths`; the offset in seconds
// follows the pieces' bounds. Starts are at least 0 and offsets less than a day, so the day's
// division never meets a negative number (which would round the other way).
std::string team_day_sums_sql(std::span<const std::int64_t> widths) {
  // $1 is the team, then each width has two pieces of two bounds.
  const std::string offset = "$" + std::to_string(2 + 4 * widths.size());
  return sql({"SELECT (bucket_start + ", offset, " + 86400) / 86400 - 1, ", token_sums(),
              " FROM (", pieces_sql(team_series.name, "team_id", "bucket_start, ", widths),
              ") parts GROUP BY 1"});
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

// The owner's id, then the bounds of every piece of the span.
std::vector<db::Value> piece_params(std::int64_t owner, const UsageSpan& span,
                                    std::span<const std::int64_t> widths = bucket_widths) {
  std::vector<db::Value> params = {owner};
  for (const Piece& piece : span_pieces(span, widths)) {
    params.insert(params.end(), {piece.from, piece.to});
  }
  return params;
}

// The row of span_totals_sql() for a span.
Row span_sums(Connection& connection, const UsageSpan& span) {
  return connection.query(span_totals_sql(), piece_params(span.user_id, span)).front();
}

// The totals and record count of a row of token_sums() columns from `first` on.
UsageSummary summary_of(const Row& row, std::size_t first) {
  UsageSummary summary;
  summary.tokens = TokenCounts{token_total(row, first), token_total(row, first + 2),
                               token_total(row, first + 4), token_total(row, first + 6),
                               token_total(row, first + 8)};
  summary.count = row.integer(first + record_count_column);
  return summary;
}

std::int64_t checked_sum(std::int64_t a, std::int64_t b) {
  // Both are at most max_token_count, so the sum itself cannot overflow.
  if (a + b > max_token_count) throw Failure("usage_too_large");
  return a + b;
}

void add_to(UsageSummary& sum, const UsageSummary& more) {
  TokenCounts& t = sum.tokens;
  const TokenCounts& m = more.tokens;
  t = TokenCounts{checked_sum(t.input, m.input), checked_sum(t.cached, m.cached),
                  checked_sum(t.cache_write, m.cache_write), checked_sum(t.output, m.output),
                  checked_sum(t.reasoning, m.reasoning)};
  sum.count += more.count;
}

template <typename Key>
std::vector<std::pair<Key, UsageSummary>> in_key_order(const std::map<Key, UsageSummary>& sums) {
  return {sums.begin(), sums.end()};
}

// "bucket.column + excluded.column", stopping at token_cap: a bucket at the cap makes every
// span holding it too large to answer, and its sum never overflows.
std::string capped_sum(std::string_view table, std::string_view column) {
  const std::string sum =
      std::string(table) + "." + std::string(column) + " + excluded." + std::string(column);
  const std::string cap = std::to_string(token_cap);
  return std::string(column) + " = CASE WHEN " + sum + " > " + cap + " THEN " + cap + " ELSE " +
         sum + " END";
}

std::string bucket_upsert(const BucketTable& table) {
  std::string updates;
  for (const std::string_view column : token_columns) {
    updates += capped_sum(table.name, column) + ", ";
  }
  std::string values;
  for (std::size_t slot = 1; slot <= table.key_count + 2 + token_columns.size() + 1; ++slot) {
    values += std::string(slot == 1 ? "" : ", ") + "$" + std::to_string(slot);
  }
  return sql({"INSERT INTO ", table.name, " (", table.keys, ", width, bucket_start, ", sum_columns,
              ", record_count) VALUES (", values, ") ON CONFLICT (", table.keys,
              ", width, bucket_start) DO UPDATE SET ", updates, "record_count = ", table.name,
              ".record_count + excluded.record_count"});
}

template <const BucketTable& table>
const std::string& add_to_buckets_sql() {
  static const std::string text = bucket_upsert(table);
  return text;
}

// Orders the values of bucket keys, which hold numbers and text only (a variant that may hold
// null has no order of its own).
bool value_before(const db::Value& x, const db::Value& y) {
  if (x.index() != y.index()) return x.index() < y.index();
  if (const auto* number = std::get_if<std::int64_t>(&x)) {
    return *number < std::get<std::int64_t>(y);
  }
  if (const auto* text = std::get_if<std::string>(&x)) return *text < std::get<std::string>(y);
  return false;
}

struct KeyOrder {
  bool operator()(const std::vector<db::Value>& a, const std::vector<db::Value>& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), value_before);
  }
};

std::int64_t capped(std::int64_t a, std::int64_t b, std::int64_t cap) {
  // Both are at most `cap`, far inside 64 bits.
  return std::min(a + b, cap);
}

// What a bucket row gains from the records of one transaction.
struct BucketGain {
  TokenCounts tokens;
  std::int64_t records = 0;

  void add(const TokenCounts& t) {
    tokens = TokenCounts{capped(tokens.input, t.input, token_cap),
                         capped(tokens.cached, t.cached, token_cap),
                         capped(tokens.cache_write, t.cache_write, token_cap),
                         capped(tokens.output, t.output, token_cap),
                         capped(tokens.reasoning, t.reasoning, token_cap)};
    ++records;
  }
};

// The gains of one table's bucket rows, keyed by the table's key columns, width and start.
using BucketGains = std::map<std::vector<db::Value>, BucketGain, KeyOrder>;

// What a settled call's month gains: the reservations it ends and the tokens it counts.
struct MonthGain {
  std::int64_t reserved = 0;
  std::int64_t counted = 0;
};

// The user, the AI account and the month of a settlement.
using MonthKey = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

// Adds a record to every width of one table's buckets, under `keys`.
void add_to_buckets(BucketGains& gains, const std::vector<db::Value>& keys,
                    const UsageRecord& record) {
  for (const std::int64_t width : bucket_widths) {
    std::vector<db::Value> row = keys;
    row.insert(row.end(), {width, record.occurred_at / width * width});
    gains[std::move(row)].add(record.tokens);
  }
}

template <const BucketTable& table>
void write_buckets(Connection& connection, const BucketGains& gains) {
  for (const auto& [row, gain] : gains) {
    std::vector<db::Value> values = row;
    const TokenCounts& t = gain.tokens;
    for (const std::int64_t value :
         {t.input, t.cached, t.cache_write, t.output, t.reasoning, gain.records}) {
      values.emplace_back(value);
    }
    connection.execute(add_to_buckets_sql<table>(), values);
  }
}

// What one write transaction's records add to the bucket rows and the budget months, summed per
// row: a row that many records reach (calls of one member, account and model in one second) is
// written once instead of once per record.
class UsageGains {
 public:
  void add_record(const UsageReport& report, const UsageRecord& record) {
    add_to_buckets(user_, {report.user_id}, record);
    add_to_buckets(team_,
                   {report.team_id, report.user_id, record.ai_account_id.value_or(0), record.model},
                   record);
    add_to_buckets(series_, {report.team_id}, record);
  }

  void add_settlement(std::int64_t user_id, std::int64_t ai_account_id,
                      const BudgetSettlement& budgets, std::int64_t counted) {
    MonthGain& gain = months_[MonthKey{user_id, ai_account_id, budgets.month}];
    // Each reservation is at most max_token_estimate, and a transaction settles only the calls
    // running at once.
    gain.reserved += budgets.reserved;
    // A month's use stops one past the largest count, like the buckets: what passes that
    // counts for nothing.
    gain.counted = capped(gain.counted, std::min(counted, token_cap), token_cap);
  }

  // Writes every row once.
  void write(Connection& connection) const {
    write_buckets<user_buckets>(connection, user_);
    write_buckets<team_buckets>(connection, team_);
    write_buckets<team_series>(connection, series_);
    for (const auto& [key, gain] : months_) {
      const auto& [user_id, ai_account_id, month] = key;
      settle_month(connection, user_id, ai_account_id, month, gain.reserved, gain.counted);
    }
  }

 private:
  BucketGains user_;
  BucketGains team_;
  BucketGains series_;
  std::map<MonthKey, MonthGain> months_;
};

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
// The unique index decides, so concurrent reports of one id store it once. Its buckets are the
// caller's to add.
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
  return inserted != 0;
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

// A relayed record's tokens reach its account's and member's month, and what its call held
// against their budgets ends.
void settle_budgets(UsageGains& gains, const UsageReport& report, const UsageRecord& record) {
  const BudgetSettlement& budgets = *report.budgets;
  const std::int64_t counted =
      record.unmetered_bytes ? budgets.estimate : budget_tokens(record.tokens);
  gains.add_settlement(report.user_id, *record.ai_account_id, budgets, counted);
}

// Stores one report's records inside the caller's write transaction; what they add to the
// buckets and budget months goes to `gains`.
UsageOutcome store_report(Connection& connection, const UsageReport& report, UsageGains& gains) {
  const auto reported = static_cast<std::int64_t>(report.records.size());
  UsageOutcome outcome;
  if (report.idempotency) {
    // The same body under the same key: the records it did not store were duplicates then.
    if (auto earlier = earlier_answer(connection, report.user_id, *report.idempotency)) {
      return UsageOutcome{*earlier, reported - *earlier};
    }
  }
  const std::int64_t now = unix_now();
  for (const UsageRecord& record : records_to_store(connection, report)) {
    const bool stored = insert_record(connection, report, record, now);
    ++(stored ? outcome.accepted : outcome.duplicates);
    if (!stored) continue;
    gains.add_record(report, record);
    if (report.budgets && record.ai_account_id) settle_budgets(gains, report, record);
  }
  if (report.idempotency) {
    connection.execute(
        "INSERT INTO idempotency_keys (user_id, idem_key, body_hash, accepted, created_at) "
        "VALUES ($1, $2, $3, $4, $5)",
        {report.user_id, report.idempotency->key, report.idempotency->body_hash, outcome.accepted,
         now});
  }
  return outcome;
}

}  // namespace

UsageOutcome SqlStore::report_usage(const UsageReport& report) {
  UsageOutcome outcome;
  database_.transact(Access::write, [&](Connection& connection) {
    UsageGains gains;
    outcome = store_report(connection, report, gains);
    gains.write(connection);
  });
  return outcome;
}

std::vector<UsageOutcome> SqlStore::report_usage_together(const std::vector<UsageReport>& reports) {
  std::vector<UsageOutcome> outcomes;
  database_.transact(Access::write, [&](Connection& connection) {
    outcomes.clear();
    UsageGains gains;
    for (const UsageReport& report : reports) {
      outcomes.push_back(store_report(connection, report, gains));
    }
    gains.write(connection);
  });
  return outcomes;
}

UsageSummary SqlStore::usage_summary(const UsageSpan& span) {
  UsageSummary summary;
  database_.transact(Access::read,
                     [&](Connection& connection) { summary = summary_of(span_sums(connection, span), 0); });
  return summary;
}

TeamUsage SqlStore::team_usage(const TeamUsageQuery& query) {
  const UsageSpan span{query.team_id, query.from, query.to};
  const std::int64_t offset_seconds = query.offset_minutes * 60;
  const std::vector<std::int64_t> day_widths = widths_within_local_days(offset_seconds);
  TeamUsage usage;
  database_.transact(Access::read, [&](Connection& connection) {
    usage = TeamUsage{};
    std::map<std::int64_t, UsageSummary> members;
    std::map<std::optional<std::int64_t>, UsageSummary> accounts;
    std::map<std::string, UsageSummary> models;
    for (const Row& row : connection.query(team_group_sums_sql(), piece_params(query.team_id, span))) {
      const UsageSummary sums = summary_of(row, 3);
      const std::int64_t account = row.integer(1);
      add_to(members[row.integer(0)], sums);
      add_to(accounts[account == 0 ? std::nullopt : std::optional(account)], sums);
      add_to(models[row.text(2)], sums);
      add_to(usage.totals, sums);
    }
    std::map<std::int64_t, UsageSummary> days;
    std::vector<db::Value> params = piece_params(query.team_id, span, day_widths);
    params.emplace_back(offset_seconds);
    for (const Row& row : connection.query(team_day_sums_sql(day_widths), params)) {
      add_to(days[row.integer(0)], summary_of(row, 1));
    }
    usage.by_member = in_key_order(members);
    usage.by_ai_account = in_key_order(accounts);
    usage.by_model = in_key_order(models);
    usage.by_day = in_key_order(days);
  });
  return usage;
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
                                       read_tokens(row, 3), std::nullopt, row.optional_integer(8),
                                       row.text(9), row.optional_integer(10)});
    }
  });
  return page;
}

}  // namespace zemko
