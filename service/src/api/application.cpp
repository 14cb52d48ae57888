#include "api/application.hpp"

#include "api/routes.hpp"

namespace zemko::api {

Application::Application(const Settings& settings, Store& store)
    : context_(settings, store), cors_(settings.cors_origins) {
  add_auth_routes(router_, context_);
  add_member_routes(router_, context_);
  add_invite_routes(router_, context_);
  add_team_routes(router_, context_);
  add_ai_account_routes(router_, context_);
  add_group_routes(router_, context_);
  add_bind_routes(router_, context_);
  add_usage_routes(router_, context_);
  if (!settings.web_root.empty()) web_.emplace(settings.web_root);
}

http::Response Application::handle(http::Request& request) {
  if (request.method == "OPTIONS") return cors_.preflight(request.origin);
  http::Response response;
  const bool api = request.path.starts_with("/api/") || request.path == "/healthz";
  if (!api && web_ && request.method == "GET") {
    auto file = web_->serve(request.path);
    response = file ? std::move(*file) : http::error_response(404, "not_found");
  } else {
    response = router_.dispatch(request);
    // Answers can carry tokens and initial passwords.
    response.headers.emplace_back("Cache-Control", "no-store");
  }
  cors_.decorate(request.origin, response);
  return response;
}

}  // namespace zemko::api
