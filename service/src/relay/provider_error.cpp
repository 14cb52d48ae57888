#include "relay/provider_error.hpp"

#include <nlohmann/json.hpp>

namespace zemko::relay {
namespace {

std::string_view error_type(unsigned status) {
  switch (status) {
    case 401:
      return "authentication_error";
    case 403:
      return "permission_error";
    case 404:
      return "not_found_error";
    case 413:
      return "request_too_large";
    case 429:
      return "rate_limit_error";
    default:
      return status >= 500 ? "api_error" : "invalid_request_error";
  }
}

std::string_view message_of(std::string_view code) {
  struct Text {
    std::string_view code;
    std::string_view message;
  };
  static constexpr Text texts[] = {
      {"unauthorized", "The relay key is unknown or revoked, or its member may not use the relay."},
      {"not_found", "This relay key gives no access to that AI account."},
      {"account_trashed", "The AI account is in the recycle bin."},
      {"account_is_local", "The AI account is local: its members use their own credential."},
      {"credential_not_set", "The team has set no credential for this AI account."},
      {"relay_endpoint_refused",
       "The relay passes on chat completions, responses, messages and model lists only."},
      {"relay_host_not_allowed",
       "The AI account's base URL names a host this service does not relay to."},
      {"relay_busy", "Too many relay calls of this member at once; try again shortly."},
      {"upstream_unreachable", "The provider could not be reached."},
      {"upstream_auth_failed", "The provider refused the team's credential."},
      {"payload_too_large", "The request is larger than the relay passes on."},
  };
  for (const Text& text : texts) {
    if (text.code == code) return text.message;
  }
  return "The relay could not pass this call on.";
}

}  // namespace

std::string provider_error_body(Family family, unsigned status, std::string_view code) {
  const nlohmann::json error = {{"type", error_type(status)},
                                {"message", message_of(code)},
                                {"code", code}};
  if (family == Family::anthropic) return nlohmann::json{{"type", "error"}, {"error", error}}.dump();
  nlohmann::json openai = error;
  openai["param"] = nullptr;
  return nlohmann::json{{"error", openai}}.dump();
}

}  // namespace zemko::relay
