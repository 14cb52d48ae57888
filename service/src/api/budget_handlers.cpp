// Monthly token budgets of AI accounts and members: read by whoever sees the account or the
// member, set and cleared by owner and admins.
#include "api/json_input.hpp"
#include "api/routes.hpp"
#include "api/views.hpp"
#include "domain/clock.hpp"
#include "domain/failure.hpp"

namespace zemko::api {
namespace {

http::Response budget_response(const TokenBudget& budget) {
  return http::json_response(200, {{"budget", budget_json(budget)}});
}

// The budget a change sets: `monthlyTokens` from 0 to max_token_budget, or null for none.
std::optional<std::int64_t> monthly_from(const http::Request& request) {
  const JsonInput input = JsonInput::parse(request.body);
  // Separates a member left out from one set to null, as both would give a null pointer below. {}
  // fails, {"monthlyTokens": null} clears the budget, and {"monthlyTokens": 0} sets a budget of
  // zero, which is not the same as having none.
  if (!input.has("monthlyTokens")) throw Failure("missing_param");
  const nlohmann::json* monthly = input.member("monthlyTokens");
  if (!monthly) return std::nullopt;
  const std::int64_t tokens = json_integer(*monthly);
  if (tokens < 0 || tokens > max_token_budget) throw Failure("invalid_request");
  return tokens;
}

// Needs no manager role: the caller's scope bounds the accounts whose budget it can read. The
// current time is passed in because the budget is monthly.
http::Response read_account_budget(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  return budget_response(
      context.budgets.account_budget(account_scope_of(caller), path_id(request), unix_now()));
}

http::Response put_account_budget(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  permissions::require_ai_account_management(caller.role);
  const std::int64_t id = path_id(request);
  // monthly_from is evaluated as an argument and so finishes before the store call begins; a bad
  // body throws without changing the budget.
  return budget_response(context.budgets.set_account_budget(
      caller.team_id, id, monthly_from(request), origin_of(request, caller), unix_now()));
}

// Every member reads its own budget; owner and admins those of the whole team.
http::Response read_member_budget(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  const std::int64_t id = path_id(request);
  if (id != caller.user_id) permissions::require_member_management(caller.role);
  return budget_response(context.budgets.member_budget(caller.team_id, id, unix_now()));
}

// Unlike reading, there is no exception for the caller's own id: a member without the management
// right cannot set its own budget.
http::Response put_member_budget(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  permissions::require_member_management(caller.role);
  const std::int64_t id = path_id(request);
  const std::optional<std::int64_t> monthly = monthly_from(request);
  // The role of the target is not known here, so the second permission check goes along as a
  // callback that receives the user. It compares the two roles, where the check above looks at the
  // caller alone. It captures by reference and is meant to run within this call.
  return budget_response(context.budgets.set_member_budget(
      caller.team_id, id, monthly,
      [&](const User& target) { permissions::require_member_change(caller.role, target.role); },
      origin_of(request, caller), unix_now()));
}

}  // namespace

void add_budget_routes(http::Router& router, Context& context) {
  router.add("GET", "/api/v1/ai-accounts/{id}/budget", bound(context, read_account_budget));
  router.add("PUT", "/api/v1/ai-accounts/{id}/budget", bound(context, put_account_budget));
  router.add("GET", "/api/v1/sub-users/{id}/budget", bound(context, read_member_budget));
  router.add("PUT", "/api/v1/sub-users/{id}/budget", bound(context, put_member_budget));
}

}  // namespace zemko::api
