/*
 * Registers the routes and carries each request to its response. handle answers preflights at
 * once, serves web files when a web root is set, and sends the rest through dispatch to the
 * router, adding the CORS headers last. The routes are bound to context_, which is declared ahead
 * of router_ and so is built before it and destroyed after it.
 */
#include "api/application.hpp"

#include <cstdio>

#include "api/routes.hpp"

namespace zemko::api {

Application::Application(const Settings& settings, Store& store, CredentialStore& credentials,
                         BudgetStore& budgets, const KeyRing& keys)
    : context_(settings, store, credentials, budgets, keys), cors_(settings.cors_origins) {
  add_auth_routes(router_, context_);
  add_member_routes(router_, context_);
  add_invite_routes(router_, context_);
  add_team_routes(router_, context_);
  add_ai_account_routes(router_, context_);
  add_group_routes(router_, context_);
  add_bind_routes(router_, context_);
  add_usage_routes(router_, context_);
  add_credential_routes(router_, context_);
  add_relay_key_routes(router_, context_);
  add_budget_routes(router_, context_);
  add_event_routes(router_, context_);
  // Without a web root web_ stays empty, and handle passes even plain page requests to the router.
  if (!settings.web_root.empty()) web_.emplace(settings.web_root);
}

// A read-only API call runs in one read transaction: one BEGIN for its session check and its
// reads. The health check keeps its own, so that a database that is down answers 503.
http::Response Application::dispatch(http::Request& request) {
  if (request.method != "GET" || !request.path.starts_with("/api/")) {
    return router_.dispatch(request);
  }
  http::Response response;
  try {
    // Whatever exception leaves this call, whether from the transaction or from the router inside
    // it, is logged with the request id and answered as internal_error.
    context_.store.share_reads([&] { response = router_.dispatch(request); });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zemko-service: request %s (GET) failed: %s\n", request.request_id.c_str(),
                 error.what());
    response = http::error_response("internal_error");
  }
  return response;
}

bool Application::quick(const http::Request& request) const {
  return request.method == "OPTIONS" ||
         (request.method == "GET" && (request.path == "/healthz" || request.path == "/readyz"));
}

http::Response Application::handle(http::Request& request) {
  if (request.method == "OPTIONS") {
    http::Response preflight = cors_.preflight(request.origin);
    preflight.route = http::route_name::preflight;
    return preflight;
  }
  http::Response response;
  const bool api = request.path.starts_with("/api/") || request.path.starts_with("/relay/") ||
                   request.path == "/healthz" || request.path == "/readyz";
  // A GET for a path outside the API is looked up as a file, while a POST to the same path goes to
  // the router. The `api` test keeps API paths from being taken for file names.
  if (!api && web_ && request.method == "GET") {
    auto file = web_->serve(request.path, request.accept_encoding);
    response = file ? std::move(*file) : http::error_response(404, "not_found");
    response.route = http::route_name::web;
  } else {
    response = dispatch(request);
    // Answers can carry tokens and initial passwords.
    response.headers.emplace_back("Cache-Control", "no-store");
  }
  // Both branches come through here, so error answers get the CORS treatment too.
  cors_.decorate(request.origin, response);
  return response;
}

}  // namespace zemko::api
