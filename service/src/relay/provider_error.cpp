/*
 * Builds the JSON body of a refusal from the provider family, the HTTP status and the service's
 * code, and tells whether a retry makes sense. The status picks the error type, the code picks the
 * message, and the code itself is passed along. Budget refusals are the exception that shapes both
 * the OpenAI type and the retry answer, so a new budget code belongs in is_budget_refusal as well
 * as in the message table.
 */
#include "relay/provider_error.hpp"

#include <nlohmann/json.hpp>

namespace zemko::relay {
namespace {

bool is_budget_refusal(std::string_view code) {
  return code == "account_budget_exhausted" || code == "member_budget_exhausted";
}

// The code outranks the status for the OpenAI family only: a budget refusal with status 429
// becomes rate_limit_error for Anthropic.
std::string_view error_type(Family family, unsigned status, std::string_view code) {
  // OpenAI's own answer when an account's quota is spent.
  if (family == Family::openai && is_budget_refusal(code)) return "insufficient_quota";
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
      // The remaining statuses split at 500: 502 gives api_error, 400 gives invalid_request_error.
      return status >= 500 ? "api_error" : "invalid_request_error";
  }
}

// The returned view points at a string literal, so it stays valid after the call.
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
      {"account_budget_exhausted",
       "The AI account's monthly token budget is used up for this month (UTC)."},
      {"member_budget_exhausted",
       "Your monthly token budget is used up for this month (UTC)."},
      {"upstream_unreachable", "The provider could not be reached."},
      {"upstream_auth_failed", "The provider refused the team's credential."},
      {"payload_too_large", "The request is larger than the relay passes on."},
  };
  for (const Text& text : texts) {
    if (text.code == code) return text.message;
  }
  // Codes without an entry, such as internal_error, end here, so the body has a message in every
  // case.
  return "The relay could not pass this call on.";
}

}  // namespace

// True for every code but the two budget ones, even for "unauthorized"; the caller then sends no
// retry header.
bool worth_retrying(std::string_view code) { return !is_budget_refusal(code); }

std::string provider_error_body(Family family, unsigned status, std::string_view code) {
  const nlohmann::json error = {{"type", error_type(family, status, code)},
                                {"message", message_of(code)},
                                {"code", code}};
  // Anthropic's shape has a "type" beside the "error" object; OpenAI's has "error" alone, with a
  // null "param" inside it.
  if (family == Family::anthropic) return nlohmann::json{{"type", "error"}, {"error", error}}.dump();
  nlohmann::json openai = error;
  openai["param"] = nullptr;
  return nlohmann::json{{"error", openai}}.dump();
}

}  // namespace zemko::relay
