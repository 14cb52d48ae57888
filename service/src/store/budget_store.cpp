// Monthly token budgets on SQL. A reservation is one conditional UPDATE per budget in one write
// transaction, so two instances on one database never both take the last of a budget.
#include "store/budget_store.hpp"

#include <algorithm>
#include <ctime>

#include "domain/failure.hpp"
#include "store/ai_account_scope.hpp"
#include "store/event_log.hpp"
#include "store/sql_text.hpp"

namespace zemko {
namespace {

using db::Access;
using db::Connection;
using db::Value;

// Whose month a row of budget_months counts, and where that subject's budget is kept.
struct Subject {
  BudgetSubject kind;
  // The value kept in budget_months.subject. budget_month_join also puts it between quotes in SQL
  // text, so it must stay a plain word.
  std::string_view name;
  // Joined into the SQL as text, since a placeholder cannot stand for a table name; it comes from
  // the two constants below, not from input.
  std::string_view table;
  // The Failure code reserve_one throws, by which the caller learns whose budget ran out.
  std::string_view refusal;
};
constexpr Subject account_subject{BudgetSubject::account, "account", "ai_accounts",
                                  "account_budget_exhausted"};
constexpr Subject member_subject{BudgetSubject::member, "member", "users",
                                 "member_budget_exhausted"};

// Settled use stops here, like the usage buckets: one past the largest count answered.
constexpr std::int64_t used_cap = max_token_count + 1;

// None stands both for a budget that is unset and for a subject without a row, so callers check
// first that the subject exists.
std::optional<std::int64_t> budget_of(Connection& connection, const Subject& subject,
                                      std::int64_t id) {
  const db::Rows rows = connection.query(
      sql({"SELECT monthly_token_budget FROM ", subject.table, " WHERE id = $1"}), {id});
  return rows.empty() ? std::nullopt : rows.front().optional_integer(0);
}

TokenBudget month_of(Connection& connection, const Subject& subject, std::int64_t id,
                     std::int64_t month) {
  // The month's row is joined, not required: a subject nobody has used this month still gives its
  // budget, with 0 used and 0 reserved.
  const db::Rows rows = connection.query(
      sql({"SELECT ", budget_columns("s.monthly_token_budget"), " FROM ", subject.table, " s",
           budget_month_join(subject.kind, "s.id", "$2"), " WHERE s.id = $1"}),
      {id, month});
  return rows.empty() ? TokenBudget{month} : read_budget(rows.front(), 0, month);
}

void set_budget(Connection& connection, const Subject& subject, std::int64_t id,
                std::optional<std::int64_t> monthly) {
  // Clearing a budget stores NULL, which reserve_one reads as no limit. Storing 0 instead would
  // refuse every call with a positive estimate.
  connection.execute(
      sql({"UPDATE ", subject.table, " SET monthly_token_budget = $1 WHERE id = $2"}),
      {monthly ? Value(*monthly) : Value(nullptr), id});
}

std::optional<std::string> budget_text(std::optional<std::int64_t> monthly) {
  return monthly ? std::optional(std::to_string(*monthly)) : std::nullopt;
}

// Sets the subject's budget and writes the event of the change, when it is one.
void change_budget(Connection& connection, const Subject& subject, const EventTarget& target,
                   std::optional<std::int64_t> monthly, std::int64_t team_id,
                   const EventOrigin& origin) {
  const std::optional<std::int64_t> before = budget_of(connection, subject, target.id);
  // Compares the optionals, so unset and 0 are different: going from unset to 0 is a change and
  // gets its event, unset to unset is not.
  if (before == monthly) return;
  set_budget(connection, subject, target.id, monthly);
  event_log::record(connection, team_id, origin, "budget_changed", target,
                    {{"monthly_token_budget", budget_text(before), budget_text(monthly)}});
}

EventTarget account_target(Connection& connection, std::int64_t ai_account_id) {
  const db::Rows rows =
      connection.query("SELECT name FROM ai_accounts WHERE id = $1", {ai_account_id});
  // The name is read in the transaction of the change, so the event carries the account's name as
  // it stood then.
  return EventTarget{"ai_account", ai_account_id, rows.empty() ? "" : rows.front().text(0)};
}

void require_team_account(Connection& connection, const AiAccountScope& scope, std::int64_t id) {
  const Conditions where = account_seen_by(scope, id);
  // An account that does not exist, one of another team and one not bound to the scope's user all
  // give the same answer.
  if (connection.query(sql({"SELECT 1 FROM ai_accounts a", where.clause()}), where.params())
          .empty()) {
    throw Failure("not_found");
  }
}

// The role of a listed member of the team, else not_found.
User team_member(Connection& connection, std::int64_t team_id, std::int64_t user_id) {
  const db::Rows rows = connection.query(
      "SELECT role, status FROM users WHERE id = $1 AND team_id = $2 AND status IN ('active', "
      "'disabled')",
      {user_id, team_id});
  if (rows.empty()) throw Failure("not_found");
  User user;
  user.id = user_id;
  user.team_id = team_id;
  // A stored role that parse_role does not know counts as a plain member. Just id, team, role and
  // status are filled in, so an Authorize callback can build on no other member of User.
  user.role = parse_role(rows.front().text(0)).value_or(Role::member);
  user.status = rows.front().text(1);
  return user;
}

// The subject's row of the month, made empty when it has none yet.
void ensure_month(Connection& connection, const std::vector<Value>& key) {
  // A row already there keeps its counts. The updates that follow need the row: without it they
  // would change nothing, and reserve_one would take that for an exhausted budget.
  connection.execute(
      "INSERT INTO budget_months (subject, subject_id, month, used, reserved) VALUES ($1, $2, "
      "$3, 0, 0) ON CONFLICT (subject, subject_id, month) DO NOTHING",
      key);
}

// Adds `amount` to the subject's reservations of the month unless that passes its budget.
void reserve_one(Connection& connection, const Subject& subject, std::int64_t id,
                 std::int64_t month, std::int64_t amount) {
  const std::vector<Value> key = {std::string(subject.name), id, month};
  ensure_month(connection, key);
  // Check and addition are one statement, so no other reservation can slip in between. With a
  // budget of 1000, 600 used and 300 reserved, an amount of 100 passes (1000 < 1000 is false) and
  // 101 is refused. An unset budget never matches the inner query, so its reservations are counted
  // as well.
  const std::int64_t changed = connection.execute(
      sql({"UPDATE budget_months SET reserved = reserved + $4 WHERE subject = $1 AND subject_id = "
           "$2 AND month = $3 AND NOT EXISTS (SELECT 1 FROM ",
           subject.table,
           " s WHERE s.id = $2 AND s.monthly_token_budget IS NOT NULL AND "
           "s.monthly_token_budget < budget_months.used + budget_months.reserved + $4)"}),
      {key[0], key[1], key[2], amount});
  // ensure_month has made the row, so an update that changed nothing means the budget would be
  // passed.
  if (changed == 0) throw Failure(std::string(subject.refusal));
}

// Takes `reserved` off the subject's reservations and adds `counted` to its use.
void settle_one(Connection& connection, const Subject& subject, std::int64_t id,
                std::int64_t month, std::int64_t reserved, std::int64_t counted) {
  const std::vector<Value> key = {std::string(subject.name), id, month};
  ensure_month(connection, key);
  const std::string cap = std::to_string(used_cap);
  // Both new values are worked out from the row as it was, and a use at the cap stays there
  // however much is added. `reserved` has no lower bound here, so a reservation must be settled or
  // released once, under the month it was made in.
  connection.execute(
      sql({"UPDATE budget_months SET reserved = reserved - $4, used = CASE WHEN used + $5 > ", cap,
           " THEN ", cap, " ELSE used + $5 END WHERE subject = $1 AND subject_id = $2 AND month = $3"}),
      {key[0], key[1], key[2], reserved, counted});
}

}  // namespace

void settle_month(Connection& connection, std::int64_t user_id, std::int64_t ai_account_id,
                  std::int64_t month, std::int64_t reserved, std::int64_t counted) {
  // Account before member, the same order as in reserve, so that two transactions touching both
  // rows of a call do not wait for each other crosswise.
  settle_one(connection, account_subject, ai_account_id, month, reserved, counted);
  settle_one(connection, member_subject, user_id, month, reserved, counted);
}

std::string budget_month_join(BudgetSubject subject, std::string_view id_column,
                              std::string_view month_placeholder) {
  const Subject& kept = subject == BudgetSubject::account ? account_subject : member_subject;
  // The two arguments become SQL text, so they must be a column and a placeholder, not input. The
  // alias bm is the one budget_columns reads, which also means that a query can hold this join
  // once.
  return sql({" LEFT JOIN budget_months bm ON bm.subject = '", kept.name,
              "' AND bm.subject_id = ", id_column, " AND bm.month = ", month_placeholder});
}

std::string budget_columns(std::string_view budget_column) {
  // A missing month row gives zeros, while the budget column stays NULL when unset, so that
  // read_budget can tell no budget from a budget of 0.
  return sql({budget_column, ", COALESCE(bm.used, 0), COALESCE(bm.reserved, 0)"});
}

TokenBudget read_budget(const db::Row& row, std::size_t first, std::int64_t month) {
  // The month is not among the columns: pass the one bound in the join, or the counts get the
  // wrong label.
  return TokenBudget{month, row.optional_integer(first), row.integer(first + 1),
                     row.integer(first + 2)};
}

std::int64_t budget_month(std::int64_t unix_time) {
  const std::time_t time = static_cast<std::time_t>(unix_time);
  std::tm utc{};
  gmtime_r(&time, &utc);
  // tm_year counts from 1900 and tm_mon from 0: December 2026 is 126 and 11, which gives 2026 *
  // 100 + 11 + 1 = 202612.
  return (utc.tm_year + 1900) * 100 + utc.tm_mon + 1;
}

std::int64_t budget_tokens(const TokenCounts& tokens) {
  // Each count is at most max_token_count, so the sum of four stays far inside 64 bits.
  return tokens.input + tokens.cache_write + tokens.cached + tokens.output;
}

TokenBudget BudgetStore::account_budget(const AiAccountScope& scope, std::int64_t ai_account_id,
                                        std::int64_t now) {
  TokenBudget budget;
  database_.transact(Access::read, [&](Connection& connection) {
    // Checked in the transaction that reads the budget; a member who is not bound to the account
    // gets not_found instead of its numbers.
    require_team_account(connection, scope, ai_account_id);
    budget = month_of(connection, account_subject, ai_account_id, budget_month(now));
  });
  return budget;
}

TokenBudget BudgetStore::set_account_budget(std::int64_t team_id, std::int64_t ai_account_id,
                                            std::optional<std::int64_t> monthly,
                                            const EventOrigin& origin, std::int64_t now) {
  TokenBudget budget;
  database_.transact(Access::write, [&](Connection& connection) {
    require_team_account(connection, AiAccountScope{team_id, std::nullopt}, ai_account_id);
    change_budget(connection, account_subject, account_target(connection, ai_account_id), monthly,
                  team_id, origin);
    // Read after the change, so the answer joins the new budget with the use so far. A budget set
    // below that use takes nothing back; it refuses further reservations of the month.
    budget = month_of(connection, account_subject, ai_account_id, budget_month(now));
  });
  return budget;
}

TokenBudget BudgetStore::member_budget(std::int64_t team_id, std::int64_t user_id,
                                       std::int64_t now) {
  TokenBudget budget;
  database_.transact(Access::read, [&](Connection& connection) {
    // Called for its not_found alone; the member it returns is not needed.
    team_member(connection, team_id, user_id);
    budget = month_of(connection, member_subject, user_id, budget_month(now));
  });
  return budget;
}

TokenBudget BudgetStore::set_member_budget(std::int64_t team_id, std::int64_t user_id,
                                           std::optional<std::int64_t> monthly,
                                           const Authorize& authorize, const EventOrigin& origin,
                                           std::int64_t now) {
  TokenBudget budget;
  database_.transact(Access::write, [&](Connection& connection) {
    // The callback's result is not looked at, so it can refuse only by throwing, and it does so
    // before the budget is touched.
    authorize(team_member(connection, team_id, user_id));
    change_budget(connection, member_subject, event_log::member_target(connection, user_id),
                  monthly, team_id, origin);
    budget = month_of(connection, member_subject, user_id, budget_month(now));
  });
  return budget;
}

Reservation BudgetStore::reserve(const BudgetClaim& claim) {
  // The month is fixed here from the claim's time, so a call that runs past the end of a month
  // still gives back to the month it reserved in. An estimate of 2^41 is held as 2^40, so what
  // must be settled is this amount and not the claim's estimate.
  Reservation reservation{claim.user_id, claim.ai_account_id, budget_month(claim.at),
                          std::min(claim.estimate, max_token_estimate)};
  // Most calls meet no budget, and take no write lock before going upstream.
  if (!claim.budgeted) {
    reservation.amount = 0;
    return reservation;
  }
  // A refusal by the member's budget throws out of the transaction, which also undoes the
  // account's reservation made just before.
  database_.transact(Access::write, [&](Connection& connection) {
    reserve_one(connection, account_subject, claim.ai_account_id, reservation.month,
                reservation.amount);
    reserve_one(connection, member_subject, claim.user_id, reservation.month, reservation.amount);
  });
  return reservation;
}

void BudgetStore::release(const Reservation& reservation) {
  // A reservation of 0 wrote nothing in reserve, so there is nothing to take back and no write
  // lock is needed.
  if (reservation.amount == 0) return;
  database_.transact(Access::write, [&](Connection& connection) {
    settle_month(connection, reservation.user_id, reservation.ai_account_id, reservation.month,
                 reservation.amount, 0);
  });
}

}  // namespace zemko
