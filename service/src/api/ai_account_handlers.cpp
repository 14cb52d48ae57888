// AI accounts: list, create, update, pin, group, trash, restore, permanent delete, launch.
#include <set>

#include "api/ai_views.hpp"
#include "api/json_input.hpp"
#include "api/routes.hpp"
#include "api/views.hpp"
#include "domain/ai_account_rules.hpp"
#include "domain/failure.hpp"
#include "domain/text_rules.hpp"

namespace zemko::api {
namespace {

// create_account does no counting itself; it hands this limit to the store together with the new
// account.
constexpr std::int64_t account_quota = 1000;
constexpr std::int64_t max_page_size = 100;

const nlohmann::json ok = {{"ok", true}};

// Resolves the session first and tests the role second, before the handler has looked at the path
// or body. The handlers that change an account start here; listing and launching stop at
// require_caller and rely on the caller's scope instead.
Caller require_manager(Context& context, const http::Request& request) {
  const Caller caller = require_caller(context, request);
  permissions::require_ai_account_management(caller.role);
  return caller;
}

// A missing list and a null one both give an empty result. The vector keeps the order of the
// request, while the set serves to spot repeats: for a list x, y, x the third insert reports that
// x is already there and the whole request is refused, not just the repeated entry.
std::vector<std::string> dev_tools_from(const JsonInput& input) {
  const nlohmann::json* tools = input.member("supportedDevTools");
  if (!tools) return {};
  if (!tools->is_array()) throw Failure("invalid_dev_tools");
  std::vector<std::string> checked;
  std::set<std::string> seen;
  for (const nlohmann::json& tool : *tools) {
    if (!tool.is_string()) throw Failure("invalid_dev_tools");
    check_dev_tool(tool.get<std::string>());
    if (!seen.insert(tool.get<std::string>()).second) throw Failure("invalid_dev_tools");
    checked.push_back(tool.get<std::string>());
  }
  return checked;
}

// Shared by create and update, so an update replaces the whole set of fields and does not merge
// with what is stored. A PUT that leaves out `accountType` sends SELF_BUILT to the store, and one
// that leaves out `autoRenew` sends false, whatever the account had before.
AiAccountFields fields_from(const JsonInput& input) {
  AiAccountFields fields;
  fields.name = checked_label(input.required_string("name"), max_ai_account_text_chars);
  fields.account = checked_label(input.required_string("account"), max_ai_account_text_chars);
  fields.ai_type = input.required_string("aiType");
  check_ai_type(fields.ai_type);
  // Has no default, unlike the account type and usage scope below: without a value it stays empty
  // and the check is skipped.
  fields.platform = input.optional_string("platform");
  if (fields.platform) check_platform(*fields.platform);
  fields.account_type = input.optional_string("accountType").value_or("SELF_BUILT");
  check_account_type(fields.account_type);
  fields.usage_scope = input.optional_string("usageScope").value_or("LOCAL");
  check_usage_scope(fields.usage_scope);
  fields.dev_tools = dev_tools_from(input);
  fields.auto_renew = input.optional_bool("autoRenew").value_or(false);
  return fields;
}

// Reads an optional enumeration filter, refused by `check` when outside its values.
std::optional<std::string> enum_filter(const http::Request& request, const char* key,
                                       void (*check)(std::string_view)) {
  auto value = query_text(request, key);
  if (value) check(*value);
  return value;
}

// Turns the query string into a filter before the store is asked, so a refused value costs no
// query. Parameters that are left out stay unset, apart from `q` and `trash`, which get a value of
// their own.
AiAccountFilter filter_from(const http::Request& request) {
  AiAccountFilter filter;
  filter.search_key = fold_case(trim(query_text(request, "q").value_or("")));
  filter.ai_type = enum_filter(request, "aiType", check_ai_type);
  filter.account_type = enum_filter(request, "accountType", check_account_type);
  filter.usage_scope = enum_filter(request, "usageScope", check_usage_scope);
  // Kept apart from `trash` below: this field is set only when the request names a status, and
  // both reach the store when both are given.
  if (const auto status = query_text(request, "status")) {
    filter.trashed_by_status = is_trashed_status(*status);
  }
  filter.trash = query_bool(request, "trash").value_or(false);
  // Three outcomes matter here: true, false and not asked. A default of false, as for `trash`,
  // would hide the pinned accounts from a plain listing.
  filter.pinned = query_bool(request, "pinned");
  filter.group_id = optional_query_integer(request, "groupId", 1, INT64_MAX);
  return filter;
}

// Open to every signed-in role; account_scope_of decides which accounts the store may return to
// this caller.
http::Response list_accounts(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  PageRequest page;
  // With the page capped at INT32_MAX and the size at 100, an offset worked out from the two stays
  // below 2.2e11, far inside 64 bits.
  page.page = query_integer(request, "page", 1, 1, INT32_MAX);
  page.size = query_integer(request, "size", 20, 1, max_page_size);
  const AiAccountFilter filter = filter_from(request);
  return paged_response(context.store.list_ai_accounts(account_scope_of(caller), filter, page),
                        page.size, ai_account_fields<http::JsonWriter>);
}

// The team comes from the session, not from the body, so a request cannot create an account in
// another team.
http::Response create_account(Context& context, http::Request& request) {
  const Caller caller = require_manager(context, request);
  const AiAccountFields fields = fields_from(JsonInput::parse(request.body));
  const AiAccount created = context.store.create_ai_account(caller.team_id, fields, account_quota,
                                                            origin_of(request, caller));
  return http::json_response(201, {{"aiAccount", ai_account_json(created)}});
}

http::Response update_account(Context& context, http::Request& request) {
  const Caller caller = require_manager(context, request);
  const std::int64_t id = path_id(request);
  const JsonInput input = JsonInput::parse(request.body);
  const AiAccountFields fields = fields_from(input);
  // The revision the client last saw goes to the store along with the change and has no default,
  // so an update without it is refused. The answer carries the account as stored, including the
  // revision to send with the next edit.
  const std::int64_t expected = input.required_integer("expectedRevision");
  const AiAccount updated = context.store.update_ai_account(caller.team_id, id, fields, expected,
                                                            origin_of(request, caller));
  return http::json_response(200, {{"aiAccount", ai_account_json(updated)}});
}

// Sets the state the body names and does not toggle it, so a repeated request asks for the same
// result.
http::Response pin_account(Context& context, http::Request& request) {
  const Caller caller = require_manager(context, request);
  const std::int64_t id = path_id(request);
  const bool pinned = JsonInput::parse(request.body).required_bool("pinned");
  context.store.set_ai_account_pinned(caller.team_id, id, pinned, origin_of(request, caller));
  return http::json_response(200, ok);
}

http::Response move_account(Context& context, http::Request& request) {
  const Caller caller = require_manager(context, request);
  const std::int64_t id = path_id(request);
  const JsonInput input = JsonInput::parse(request.body);
  // null takes the account out of its group; only a missing member is missing.
  if (!input.has("groupId")) throw Failure("missing_param");
  // Past the check above, a null pointer here can only mean JSON null. So {"groupId": 7} moves the
  // account to group 7, {"groupId": null} passes an empty group_id, and {} has already failed with
  // missing_param.
  const nlohmann::json* group = input.member("groupId");
  std::optional<std::int64_t> group_id;
  if (group) group_id = json_integer(*group);
  const AiAccount moved =
      context.store.set_ai_account_group(caller.team_id, id, group_id, origin_of(request, caller));
  return http::json_response(200, {{"aiAccount", ai_account_json(moved)}});
}

http::Response trash_account(Context& context, http::Request& request) {
  const Caller caller = require_manager(context, request);
  context.store.trash_ai_account(caller.team_id, path_id(request), origin_of(request, caller));
  return http::json_response(200, ok);
}

http::Response restore_account(Context& context, http::Request& request) {
  const Caller caller = require_manager(context, request);
  context.store.restore_ai_account(caller.team_id, path_id(request), origin_of(request, caller));
  return http::json_response(200, ok);
}

// Reached through the separate `/permanent` path, so a plain DELETE on the account ends in
// trash_account instead. Any condition on the account's state is left to the store call.
http::Response purge_account(Context& context, http::Request& request) {
  const Caller caller = require_manager(context, request);
  context.store.purge_ai_account(caller.team_id, path_id(request), origin_of(request, caller));
  return http::json_response(200, ok);
}

// Takes the same scope as list_accounts and no manager role, so the accounts a caller may launch
// are bounded in the same way as those it may see.
http::Response launch_account(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  context.store.launch_ai_account(account_scope_of(caller), path_id(request),
                                  origin_of(request, caller));
  return http::json_response(200, ok);
}

}  // namespace

// The `{id}` in a pattern is what path_id reads, so a handler that calls it needs a pattern that
// has one.
void add_ai_account_routes(http::Router& router, Context& context) {
  router.add("GET", "/api/v1/ai-accounts", bound(context, list_accounts));
  router.add("POST", "/api/v1/ai-accounts", bound(context, create_account));
  router.add("PUT", "/api/v1/ai-accounts/{id}", bound(context, update_account));
  router.add("DELETE", "/api/v1/ai-accounts/{id}", bound(context, trash_account));
  router.add("POST", "/api/v1/ai-accounts/{id}/pin", bound(context, pin_account));
  router.add("PUT", "/api/v1/ai-accounts/{id}/group", bound(context, move_account));
  router.add("POST", "/api/v1/ai-accounts/{id}/restore", bound(context, restore_account));
  router.add("DELETE", "/api/v1/ai-accounts/{id}/permanent", bound(context, purge_account));
  router.add("POST", "/api/v1/ai-accounts/{id}/launch", bound(context, launch_account));
}

}  // namespace zemko::api
