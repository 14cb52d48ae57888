// Team-wide reads: the role matrix, what the caller may do, the health and readiness probes and
// the API description.
#include "api/openapi_document.hpp"
#include "api/routes.hpp"
#include "domain/roles.hpp"

namespace zemko::api {
namespace {

// Any signed-in role may read the matrix; the caller is looked up only to refuse those not signed
// in. The call below needs its `zemko::` prefix, since this handler hides the function of the same
// name.
http::Response role_presets(Context& context, http::Request& request) {
  require_caller(context, request);
  return http::json_response(200, zemko::role_presets());
}

http::Response my_permissions(Context& context, http::Request& request) {
  // The role is read with the session, so a changed role shows at the next call.
  return http::json_response(200, allowed_actions(require_caller(context, request).role));
}

// Turns a thrown database error into a plain false, so the probe answers service_unavailable and
// does not fail itself.
bool database_answers(Context& context) {
  try {
    return context.store.healthy();
  } catch (const std::exception&) {
    return false;
  }
}

http::Response health(Context& context, http::Request&) {
  if (!database_answers(context)) return http::error_response("service_unavailable");
  return http::json_response(200, {{"status", "ok"}});
}

// Ready to serve writes: the database answers, and no write has been refused for a lasting
// reason since the last one that went through.
http::Response readiness(Context& context, http::Request&) {
  if (!database_answers(context) || !context.store.takes_writes()) {
    return http::error_response("service_unavailable");
  }
  return http::json_response(200, {{"status", "ready"}});
}

// Needs neither a caller nor the context.
http::Response openapi(Context&, http::Request&) {
  http::Response response;
  response.body = openapi_json();
  return response;
}

}  // namespace

void add_team_routes(http::Router& router, Context& context) {
  router.add("GET", "/api/v1/team/role-presets", bound(context, role_presets));
  router.add("GET", "/api/v1/me/permissions", bound(context, my_permissions));
  router.add("GET", "/healthz", bound(context, health));
  router.add("GET", "/readyz", bound(context, readiness));
  router.add("GET", "/api/v1/openapi.json", bound(context, openapi));
}

}  // namespace zemko::api
