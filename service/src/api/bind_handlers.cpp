// Binds: which member may use which AI account.
#include "api/ai_views.hpp"
#include "api/json_input.hpp"
#include "api/routes.hpp"
#include "api/views.hpp"
#include "domain/failure.hpp"

namespace zemko::api {
namespace {

constexpr std::int64_t max_page_size = 100;

// The team is set from the session, so the two optional ids can narrow the list but not reach into
// another team. With neither given, the filter covers the whole team for owner and admins.
http::Response list_binds(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  PageRequest page;
  page.page = query_integer(request, "page", 1, 1, INT32_MAX);
  page.size = query_integer(request, "size", 20, 1, max_page_size);
  BindFilter filter;
  filter.team_id = caller.team_id;
  filter.ai_account_id = optional_query_integer(request, "aiAccountId", 1, INT64_MAX);
  filter.user_id = optional_query_integer(request, "userId", 1, INT64_MAX);
  // A member sees who shares the accounts bound to it, and nothing of the others.
  if (caller.role == Role::member) filter.sharing_user = caller.user_id;
  return paged_response(context.store.list_binds(filter, page), page.size,
                        bind_fields<http::JsonWriter>);
}

// Both ids come from the body and the team from the session. The store gets all three in one call,
// since nothing here looks up whether the account or the user belongs to the team.
http::Response create_bind(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  permissions::require_ai_account_management(caller.role);
  const JsonInput input = JsonInput::parse(request.body);
  const std::int64_t account_id = input.required_integer("aiAccountId");
  const std::int64_t user_id = input.required_integer("userId");
  const AiAccountBind bind =
      context.store.create_bind(caller.team_id, account_id, user_id, origin_of(request, caller));
  return http::json_response(201, {{"bind", bind_json(bind)}});
}

// The id in the path is that of the bind itself, as given by `id` in the list, not that of the
// account or the user.
http::Response delete_bind(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  permissions::require_ai_account_management(caller.role);
  context.store.delete_bind(caller.team_id, path_id(request), origin_of(request, caller));
  return http::json_response(200, {{"ok", true}});
}

}  // namespace

void add_bind_routes(http::Router& router, Context& context) {
  router.add("GET", "/api/v1/user-ai-account-binds", bound(context, list_binds));
  router.add("POST", "/api/v1/user-ai-account-binds", bound(context, create_bind));
  router.add("DELETE", "/api/v1/user-ai-account-binds/{id}", bound(context, delete_bind));
}

}  // namespace zemko::api
