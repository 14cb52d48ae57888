/*
 * Turns a request target into a path and query, and builds JSON answers. Error answers share one
 * path: status_of gives a code its status, then the two-argument error_response and json_response
 * make the body, and a Failure may add its Retry-After on top. add_vary edits the headers of an
 * answer that already exists. The only shared state is the constant status table.
 */
#include "http/message.hpp"

#include <unordered_map>

#include "domain/failure.hpp"

namespace zemko::http {
namespace {

// Returns -1 for a character that is not a hex digit, which decode takes as the sign to leave the
// "%" as it stands.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // An escape needs two hex digits after the "%": "%2F" gives 2 * 16 + 15 = 47, a slash. A cut
    // or wrong one, as in "100%" or "%zz", is copied as written. The result is not decoded again,
    // so "%2541" ends as "%41".
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(plus_is_space && c == '+' ? ' ' : c);
    }
  }
  return out;
}

}  // namespace

Response json_response(unsigned status, const nlohmann::json& body) {
  Response response;
  response.status = status;
  // Bytes that are not valid UTF-8 become replacement characters; with the default handler dump
  // would throw on them.
  response.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return response;
}

unsigned status_of(const std::string& code) {
  static const std::unordered_map<std::string, unsigned> statuses = {
      {"unauthorized", 401},
      {"invalid_credentials", 401},
      {"forbidden", 403},
      {"sub_forbidden", 403},
      {"account_disabled", 403},
      {"registration_disabled", 403},
      {"not_found", 404},
      {"group_not_found", 404},
      {"email_taken", 409},
      {"invite_already_used", 409},
      {"invite_limit_reached", 409},
      {"revision_conflict", 409},
      {"bind_exists", 409},
      {"group_name_taken", 409},
      {"already_trashed", 409},
      {"not_trashed", 409},
      {"account_trashed", 409},
      {"quota_exceeded", 409},
      {"idempotency_conflict", 409},
      {"account_is_local", 409},
      {"relay_key_limit_reached", 409},
      {"credential_not_set", 409},
      {"relay_endpoint_refused", 403},
      {"relay_host_not_allowed", 403},
      {"relay_busy", 429},
      {"account_budget_exhausted", 429},
      {"member_budget_exhausted", 429},
      {"upstream_unreachable", 502},
      {"usage_too_large", 422},
      {"rate_limited", 429},
      {"internal_error", 500},
      {"service_unavailable", 503},
  };
  const auto found = statuses.find(code);
  // A code missing from the table is answered 400, so a new code that needs another status must
  // get an entry above.
  return found == statuses.end() ? 400 : found->second;
}

Response error_response(const std::string& code) { return error_response(status_of(code), code); }

Response error_response(const Failure& failure) {
  Response response = error_response(failure.code());
  if (failure.retry_after_seconds() > 0) {
    response.headers.emplace_back("Retry-After", std::to_string(failure.retry_after_seconds()));
  }
  return response;
}

void add_vary(Response& response, const std::string& field) {
  // The name is matched exactly as "Vary", so code that sets the field by hand must spell it that
  // way. "Accept-Encoding" followed by "Origin" gives "Accept-Encoding, Origin".
  for (auto& [name, value] : response.headers) {
    if (name == "Vary") {
      value += ", " + field;
      return;
    }
  }
  response.headers.emplace_back("Vary", field);
}

Response error_response(unsigned status, const std::string& code) {
  return json_response(status, {{"error", code}});
}

void parse_target(std::string_view target, Request& request) {
  const auto question = target.find('?');
  request.path = decode(target.substr(0, question), false);
  if (question == std::string_view::npos) return;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto equals = pair.find('=');
    // Pairs are split before they are decoded, so an escaped "&" (%26) or "=" (%3D) stays inside
    // its key or value.
    std::string key = decode(pair.substr(0, equals), true);
    std::string value =
        equals == std::string_view::npos ? "" : decode(pair.substr(equals + 1), true);
    // emplace keeps the first value of a repeated key: "a=1&a=2" leaves a = 1. A pair with an
    // empty key is dropped, and a key without "=" gets an empty value.
    if (!key.empty()) request.query.emplace(std::move(key), std::move(value));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace zemko::http
