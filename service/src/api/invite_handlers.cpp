// Team invitations: create, list, revoke, and the public preview.
#include "api/json_input.hpp"
#include "api/routes.hpp"
#include "api/views.hpp"
#include "domain/clock.hpp"
#include "domain/failure.hpp"

namespace zemko::api {
namespace {

constexpr std::int64_t invite_lifetime_seconds = 7LL * 24 * 3600;
constexpr std::int64_t max_active_invites = 20;

http::Response create_invite(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  const auto role = parse_role(JsonInput::parse(request.body).required_string("role"));
  // An unknown role name and the owner role get the same answer, so an invitation can never make
  // someone an owner. Which of the other roles may be granted depends on the caller and is decided
  // next.
  if (!role || *role == Role::owner) throw Failure("invalid_request");
  permissions::require_invite(caller.role, *role);
  const std::string token = new_secret_token();
  // Only the hash of the token goes to the store. The invitation runs out 7 * 24 * 3600 = 604800
  // seconds from now.
  const NewInvite invite{caller.team_id, caller.user_id, *role, sha256_hex(token),
                         unix_now() + invite_lifetime_seconds};
  // The limit on active invitations is handed to the store along with the new one, so no count is
  // made here first.
  nlohmann::json body = invite_json(
      context.store.create_invite(invite, max_active_invites, origin_of(request, caller)));
  // This answer is the one place where the plain token appears; a lost link cannot be rebuilt from
  // the stored hash. The token stands after the #, a part of a URL that browsers do not send to
  // the server.
  body["invite_url"] = context.settings.public_base() + "/#/auth?invite=" + token;
  return http::json_response(201, body);
}

http::Response list_invites(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  permissions::require_member_management(caller.role);
  nlohmann::json items = nlohmann::json::array();
  for (const Invite& invite : context.store.list_invites(caller.team_id)) {
    // Each item is built in full first, then the code is blanked by role, so the invitation itself
    // stays visible to everyone who may list.
    nlohmann::json item = invite_json(invite);
    // A code hands out its role; who may not grant that role never sees a usable one.
    if (!may_invite(caller.role, invite.role)) item["short_code"] = nullptr;
    items.push_back(std::move(item));
  }
  return http::json_response(200, {{"items", std::move(items)}});
}

http::Response revoke_invite(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  permissions::require_member_management(caller.role);
  context.store.revoke_invite(caller.team_id, path_id(request), origin_of(request, caller));
  return http::json_response(200, {{"ok", true}});
}

http::Response preview_invite(Context& context, http::Request& request) {
  // The preview needs no sign-in, so the rate limit is its first step: requests with wrong or
  // missing values use up the burst as well.
  context.preview_rate.take(request.client);
  // query_value keeps empty values, and invite_ref treats them as absent. So token=&code=X looks
  // up the code, and two empty values end as missing_param.
  const auto ref = invite_ref(query_value(request, "token"), query_value(request, "code"));
  if (!ref) throw Failure("missing_param");
  const InvitePreview preview = context.store.preview_invite(*ref);
  return http::json_response(200, {{"company_name", preview.company_name},
                                   {"owner_display_name", preview.owner_display_name},
                                   {"role", role_name(preview.role)},
                                   {"expires_at", preview.expires_at}});
}

}  // namespace

void add_invite_routes(http::Router& router, Context& context) {
  router.add("POST", "/api/v1/team/invites", bound(context, create_invite));
  router.add("GET", "/api/v1/team/invites", bound(context, list_invites));
  router.add("GET", "/api/v1/team/invites/preview", bound(context, preview_invite));
  router.add("DELETE", "/api/v1/team/invites/{id}", bound(context, revoke_invite));
}

}  // namespace zemko::api
