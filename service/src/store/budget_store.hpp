#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.hpp"
#include "store/ai_records.hpp"
#include "store/budget_records.hpp"
#include "store/event_records.hpp"
#include "store/store.hpp"

namespace zemko {

// The largest budget accepted: what a JavaScript client reads exactly.
constexpr std::int64_t max_token_budget = max_token_count;
// No single call reserves more than this, so that the reservations held at once never come near
// the end of 64 bits.
constexpr std::int64_t max_token_estimate = std::int64_t{1} << 40;

// A calendar month in UTC as year * 100 + month (202701 for January 2027).
std::int64_t budget_month(std::int64_t unix_time);

// The tokens that count against a budget: input, cache writes, cached reads and output (which
// already holds the reasoning).
std::int64_t budget_tokens(const TokenCounts& tokens);

// Whose budget: an AI account's or a member's.
enum class BudgetSubject { account, member };

// Reads a subject's budget of a month in the query that reads the subject. budget_month_join
// ends the FROM clause: the month row of the subject whose id is `id_column`, for the month bound
// at `month_placeholder` (a row that may be missing: nothing used yet). budget_columns are the
// three columns read_budget reads from `first` on, with the budget kept in `budget_column`.
std::string budget_month_join(BudgetSubject subject, std::string_view id_column,
                              std::string_view month_placeholder);
std::string budget_columns(std::string_view budget_column);
TokenBudget read_budget(const db::Row& row, std::size_t first, std::int64_t month);

// Takes `reserved` off the reservations of the account's and the member's month and adds
// `counted` to their use, inside the caller's write transaction.
void settle_month(db::Connection& connection, std::int64_t user_id, std::int64_t ai_account_id,
                  std::int64_t month, std::int64_t reserved, std::int64_t counted);

// A relayed call about to go upstream, with its estimated tokens.
struct BudgetClaim {
  std::int64_t user_id = 0;
  std::int64_t ai_account_id = 0;
  std::int64_t estimate = 0;
  std::int64_t at = 0;
  // False when the call's access check read no budget of the account or the member: the call
  // then reserves nothing (a budget set meanwhile applies from the next call on).
  bool budgeted = true;
};

// What a call holds until it is settled or given back.
struct Reservation {
  std::int64_t user_id = 0;
  std::int64_t ai_account_id = 0;
  std::int64_t month = 0;
  std::int64_t amount = 0;
};

// Monthly token budgets of AI accounts and members, and the reservations the relay holds
// against them. Each operation is one transaction; an account or member outside the caller's
// reach reads as Failure("not_found").
class BudgetStore {
 public:
  explicit BudgetStore(db::Database& database) : database_(database) {}

  TokenBudget account_budget(const AiAccountScope& scope, std::int64_t ai_account_id,
                             std::int64_t now);
  // Setting or clearing a budget is an event of the team's log; leaving it as it was is none.
  TokenBudget set_account_budget(std::int64_t team_id, std::int64_t ai_account_id,
                                 std::optional<std::int64_t> monthly, const EventOrigin& origin,
                                 std::int64_t now);
  // A listed member of the team (the owner included).
  TokenBudget member_budget(std::int64_t team_id, std::int64_t user_id, std::int64_t now);
  TokenBudget set_member_budget(std::int64_t team_id, std::int64_t user_id,
                                std::optional<std::int64_t> monthly, const Authorize& authorize,
                                const EventOrigin& origin, std::int64_t now);

  // Reserves the claim's estimate against the account's and the member's month, both or
  // neither, in one write transaction: refused with Failure("account_budget_exhausted") or
  // Failure("member_budget_exhausted") when used + reserved + estimate would pass a budget set.
  // When neither has a budget, nothing is written and the reservation's amount is 0: the call's
  // use still reaches the month when its record settles it.
  Reservation reserve(const BudgetClaim& claim);
  // Gives the reservation back: the call counted nothing. A call that is recorded settles its
  // reservation in its record's transaction instead (BudgetSettlement).
  void release(const Reservation& reservation);

 private:
  db::Database& database_;
};

}  // namespace zemko
