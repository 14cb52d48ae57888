/*
 * Answers the requests that are not proxied, in a fixed order: the open health check, the bearer
 * key check, then status, the control calls and a 404, so whatever stands below the key check
 * needs the key.
 */
#include "http_handler.h"

#include <chrono>

#include "bearer_auth.h"
#include "control_api.h"

namespace zemko::gateway {

Response json_response(const Request& request, http::status status, const nlohmann::json& body) {
  Response response(status, request.version());
  response.set(http::field::content_type, "application/json");
  response.set(http::field::cache_control, "no-store");
  response.keep_alive(request.keep_alive());
  response.body() = body.dump();
  // Sets Content-Length from the body, so it must follow the body's assignment.
  response.prepare_payload();
  return response;
}

Response handle_request(const Request& request, const GatewayIdentity& identity,
                        AccountKeys& keys) {
  bool is_get = request.method() == http::verb::get;
  // The whole target is compared: `/health?x=1` does not match and needs the key.
  if (is_get && request.target() == "/health") {
    return json_response(request, http::status::ok, {{"status", "ok"}});
  }
  // A missing header reads as an empty string, so it takes the same check as a wrong key.
  auto authorization = request[http::field::authorization];
  if (!is_authorized({authorization.data(), authorization.size()}, identity.api_key)) {
    auto response = json_response(request, http::status::unauthorized, {{"error", "unauthorized"}});
    response.set(http::field::www_authenticate, "Bearer");
    return response;
  }
  if (is_get && request.target() == "/status") {
    return json_response(
        request, http::status::ok,
        {{"version", identity.version}, {"addr", identity.addr}, {"pid", identity.pid}});
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  if (auto control = control_response(request, keys, now)) return std::move(*control);
  return json_response(request, http::status::not_found, {{"error", "not_found"}});
}

}  // namespace zemko::gateway
