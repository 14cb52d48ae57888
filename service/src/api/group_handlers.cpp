// AI account groups: list, create, rename, delete.
#include "api/ai_views.hpp"
#include "api/json_input.hpp"
#include "api/routes.hpp"
#include "api/views.hpp"
#include "domain/ai_account_rules.hpp"
#include "domain/failure.hpp"

namespace zemko::api {
namespace {

constexpr std::int64_t max_page_size = 100;

// Each handler here starts with this, so even listing groups needs the right to manage AI
// accounts. A request without a valid session fails as unauthorized before the role is looked at.
Caller require_manager(Context& context, const http::Request& request) {
  const Caller caller = require_caller(context, request);
  permissions::require_ai_account_management(caller.role);
  return caller;
}

http::Response list_groups(Context& context, http::Request& request) {
  const Caller caller = require_manager(context, request);
  PageRequest page;
  page.page = query_integer(request, "page", 1, 1, INT32_MAX);
  // Pages count from 1 and hold 20 groups unless asked otherwise. Values out of range are refused,
  // not clamped: size=101 is invalid_request and does not give 100 rows.
  page.size = query_integer(request, "size", 20, 1, max_page_size);
  return paged_response(context.store.list_groups(caller.team_id, page), page.size,
                        group_fields<http::JsonWriter>);
}

http::Response create_group(Context& context, http::Request& request) {
  const Caller caller = require_manager(context, request);
  // The name stored is the one checked_label returns, not the raw text of the body, and
  // rename_group applies the same limit, so a group cannot be renamed to something it could not
  // have been created with.
  const std::string name =
      checked_label(JsonInput::parse(request.body).required_string("name"), max_group_name_chars);
  return http::json_response(
      201, {{"group", group_json(context.store.create_group(caller.team_id, name,
                                                            origin_of(request, caller)))}});
}

http::Response rename_group(Context& context, http::Request& request) {
  const Caller caller = require_manager(context, request);
  // The id is read before the body, so a path that is not numeric answers not_found even when the
  // body is broken as well.
  const std::int64_t id = path_id(request);
  const JsonInput input = JsonInput::parse(request.body);
  const std::string name = checked_label(input.required_string("name"), max_group_name_chars);
  // The client has to state which revision it is renaming; leaving it out is missing_param. The
  // number goes to the store together with the new name instead of being compared here, where the
  // group's current revision is not known.
  const std::int64_t expected = input.required_integer("expectedRevision");
  return http::json_response(
      200, {{"group", group_json(context.store.rename_group(caller.team_id, id, name, expected,
                                                            origin_of(request, caller)))}});
}

http::Response delete_group(Context& context, http::Request& request) {
  const Caller caller = require_manager(context, request);
  // Deletion takes no body and no expected revision, unlike a rename. The team id comes from the
  // session and not from the request, so the path only chooses among ids and cannot choose the
  // team.
  context.store.delete_group(caller.team_id, path_id(request), origin_of(request, caller));
  return http::json_response(200, {{"ok", true}});
}

}  // namespace

void add_group_routes(http::Router& router, Context& context) {
  router.add("GET", "/api/v1/ai-account-groups", bound(context, list_groups));
  router.add("POST", "/api/v1/ai-account-groups", bound(context, create_group));
  router.add("PUT", "/api/v1/ai-account-groups/{id}", bound(context, rename_group));
  router.add("DELETE", "/api/v1/ai-account-groups/{id}", bound(context, delete_group));
}

}  // namespace zemko::api
