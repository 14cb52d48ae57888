#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/budget_records.hpp"

namespace zemko {

// The editable members of an AI account, already checked (see domain/ai_account_rules.hpp).
struct AiAccountFields {
  std::string name;
  std::string account;
  std::string ai_type;
  std::optional<std::string> platform;
  std::string account_type;
  std::string usage_scope;
  std::vector<std::string> dev_tools;
  bool auto_renew = false;
};

struct AiAccount {
  std::int64_t id = 0;
  AiAccountFields fields;
  bool pinned = false;
  bool trashed = false;
  std::optional<std::int64_t> group_id;
  std::int64_t revision = 1;
  std::optional<std::int64_t> last_launched_at;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  // This month's.
  TokenBudget budget;
};

// Whose view of the team's AI accounts: a member (bound_user set) sees only the accounts bound
// to it.
struct AiAccountScope {
  std::int64_t team_id = 0;
  std::optional<std::int64_t> bound_user;
};

// List filters; each one set narrows the list (they combine with AND).
struct AiAccountFilter {
  std::string search_key;  // folded text that name or account must contain; empty: any
  std::optional<std::string> ai_type;
  std::optional<std::string> account_type;
  std::optional<std::string> usage_scope;
  std::optional<bool> trashed_by_status;
  bool trash = false;
  std::optional<std::int64_t> group_id;
  std::optional<bool> pinned;
};

struct AiAccountGroup {
  std::int64_t id = 0;
  std::string name;
  std::int64_t account_count = 0;
  std::int64_t revision = 1;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

struct AiAccountBind {
  std::int64_t id = 0;
  std::int64_t ai_account_id = 0;
  std::int64_t user_id = 0;
  std::string user_email;
  std::int64_t created_at = 0;
};

struct BindFilter {
  std::int64_t team_id = 0;
  std::optional<std::int64_t> ai_account_id;
  std::optional<std::int64_t> user_id;
  // Only the binds of accounts bound to this user.
  std::optional<std::int64_t> sharing_user;
};

// The largest token count kept, and the largest sum answered: what a JavaScript client reads
// exactly (2^53 - 1). A sum past it is Failure("usage_too_large").
constexpr std::int64_t max_token_count = 9007199254740991;

struct TokenCounts {
  std::int64_t input = 0;
  std::int64_t cached = 0;
  std::int64_t cache_write = 0;
  std::int64_t output = 0;
  std::int64_t reasoning = 0;
};

struct UsageRecord {
  std::int64_t id = 0;
  std::int64_t occurred_at = 0;
  std::string model;
  TokenCounts tokens;
  // The reporter's own id: one user's records with the same id count once.
  std::optional<std::string> record_id;
  // The AI account the call went to, when known.
  std::optional<std::int64_t> ai_account_id;
  // Where the record came from: "desktop" (a member's gateway reported it) or "relay" (the
  // service's relay took it from the provider's answer).
  std::string source = "desktop";
  // Set when the provider's answer held no readable usage: its size in bytes, so that the call
  // is on record all the same.
  std::optional<std::int64_t> unmetered_bytes;
};

struct UsageSummary {
  TokenCounts tokens;
  std::int64_t count = 0;
};

// A closed span of Unix seconds of one user's records.
struct UsageSpan {
  std::int64_t user_id = 0;
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// A closed span of Unix seconds of a whole team's records; the answer's days start at midnight
// of the local time `offset_minutes` east of UTC (a multiple of 15, as every time zone's is).
struct TeamUsageQuery {
  std::int64_t team_id = 0;
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::int64_t offset_minutes = 0;
};

// A team's sums over a span, in all and grouped four ways, each group in the order of its key.
struct TeamUsage {
  UsageSummary totals;
  std::vector<std::pair<std::int64_t, UsageSummary>> by_member;
  // The AI account the calls went to; none for records that name none.
  std::vector<std::pair<std::optional<std::int64_t>, UsageSummary>> by_ai_account;
  std::vector<std::pair<std::string, UsageSummary>> by_model;
  // Local days, counted from 1970-01-01.
  std::vector<std::pair<std::int64_t, UsageSummary>> by_day;
};

struct UsagePage {
  std::vector<UsageRecord> items;
  std::int64_t total = 0;
};

// A report retried under the same key counts once; `body_hash` tells a retry from a different
// report reusing the key.
struct IdempotencyKey {
  std::string key;
  std::string body_hash;
  std::int64_t kept_seconds = 0;
};

// Of a report's records, those stored now and those ignored as already stored.
struct UsageOutcome {
  std::int64_t accepted = 0;
  std::int64_t duplicates = 0;
};

// What a relayed call's record settles of its AI account's and member's month (UTC, year * 100 +
// month): their use grows by the record's tokens, or by `estimate` for an unmetered call, and
// the `reserved` tokens the call held against their budgets (0 when no budget applied) end.
struct BudgetSettlement {
  std::int64_t month = 0;
  std::int64_t estimate = 0;
  std::int64_t reserved = 0;
};

struct UsageReport {
  std::int64_t team_id = 0;
  std::int64_t user_id = 0;
  std::vector<UsageRecord> records;
  std::optional<IdempotencyKey> idempotency;
  // The reporter's view of the team's accounts: a desktop record keeps its account only when
  // that is a LOCAL account of this view (its calls go to the provider with the member's own
  // credential, so only the member's gateway sees them); any other account it names is not kept.
  AiAccountScope accounts = {};
  // Settled in the transaction that stores the records, for records that name their account.
  std::optional<BudgetSettlement> budgets;
};

}  // namespace zemko
