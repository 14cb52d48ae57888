/*
 * Works out where a call on a per-account route goes. `account_target` splits the request target
 * into account, API format and remaining path; `account_route` takes that result, looks for one of
 * the account's local keys in the request, checks the path and builds a route to the provider or
 * to the relay, or a refusal. Preflights are recognised and answered apart from this, without a
 * key. Nothing is stored here: keys and hand-over are read from `AccountKeys`.
 */
#include "account_route.h"

namespace zemko::gateway {
namespace {

constexpr std::string_view kAccountsPrefix = "/accounts/";
constexpr std::string_view kApiKeyField = "x-api-key";

std::string_view family_of(ApiFormat format) {
  return format == ApiFormat::openai ? "openai" : "anthropic";
}

// Whether the path (up to its query) has a `.` or `..` segment, also when its dots are escaped:
// the call must stay below the account's route on the service.
bool has_dot_segment(std::string_view rest) {
  // Without a `?`, `find` gives `npos` and the whole text is the path.
  auto path = rest.substr(0, rest.find('?'));
  while (!path.empty()) {
    // `rest` is empty or starts with `/` or `?`, and later rounds stop at the next `/`, so the
    // character removed here is a slash.
    path.remove_prefix(1);  // the `/` before the segment
    auto segment = path.substr(0, path.find('/'));
    path.remove_prefix(segment.size());
    std::string dots;
    for (std::size_t i = 0; i < segment.size(); ++i) {
      // The bound keeps both reads after the `%` within the segment. `%2E%2e` and `.%2e` both come
      // out as `..`, while other escapes are copied unchanged.
      if (segment[i] == '%' && i + 2 < segment.size() && segment[i + 1] == '2' &&
          (segment[i + 2] == 'e' || segment[i + 2] == 'E')) {
        dots += '.';
        // With the loop's own step this passes the three characters of the escape.
        i += 2;
      } else {
        dots += segment[i];
      }
    }
    // Whole segments are compared, so `...` and `.well-known` are let through.
    if (dots == "." || dots == "..") return true;
  }
  return false;
}

// A field the request lacks gives an empty view. The view points into `request` and must not
// outlive it.
std::string_view field_text(const Request& request, std::string_view name) {
  auto value = request[boost::beast::string_view(name.data(), name.size())];
  return {value.data(), value.size()};
}

// The account's kind when the request carries one of its local keys, and the fields that did.
struct KeyMatch {
  AccountKind kind;
  std::vector<std::string> fields;
};

// Tries both fields even after the first has matched, so a key sent twice is listed twice and can
// be dropped from both. A field holding something else, such as the tool's own provider
// credential, is not listed.
std::optional<KeyMatch> match_local_key(const Request& request, std::int64_t account,
                                        const AccountKeys& keys) {
  constexpr std::string_view kScheme = "Bearer ";
  std::optional<KeyMatch> match;
  auto consider = [&](std::string_view field, std::string_view presented) {
    if (presented.empty()) return;
    if (auto kind = keys.kind_for(account, presented)) {
      // Both fields are checked against the same account, so a second match would bring the same
      // kind.
      if (!match) match = KeyMatch{*kind, {}};
      match->fields.emplace_back(field);
    }
  };
  auto authorization = field_text(request, "Authorization");
  if (authorization.starts_with(kScheme))
    consider("Authorization", authorization.substr(kScheme.size()));
  consider(kApiKeyField, field_text(request, kApiKeyField));
  return match;
}

}  // namespace

// `/accounts/42/openai/v1/models?limit=5` gives account 42, the OpenAI format and
// `/v1/models?limit=5` as the rest.
std::optional<AccountTarget> account_target(std::string_view target) {
  if (!target.starts_with(kAccountsPrefix)) return std::nullopt;
  auto rest = target.substr(kAccountsPrefix.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto account = parse_account_id(rest.substr(0, slash));
  if (!account) return std::nullopt;
  // The slash stays, because the prefixes compared below begin with one.
  rest.remove_prefix(slash);
  for (ApiFormat format : {ApiFormat::openai, ApiFormat::anthropic}) {
    std::string prefix = "/" + std::string(family_of(format));
    if (!rest.starts_with(prefix)) continue;
    auto below_prefix = rest.substr(prefix.size());
    // The family name must end here: `/openai`, `/openai/v1` and `/openai?x` match, `/openaix`
    // does not.
    if (!below_prefix.empty() && below_prefix.front() != '/' && below_prefix.front() != '?')
      continue;
    return AccountTarget{*account, format, std::string(below_prefix)};
  }
  return std::nullopt;
}

std::variant<ProxyRoute, Refusal> account_route(const Request& request, const AccountTarget& target,
                                                const AccountKeys& keys,
                                                const Upstreams& upstreams) {
  auto match = match_local_key(request, target.account, keys);
  // The key is checked before the path, so a caller without one gets the same answer whatever the
  // path looks like.
  if (!match) return Refusal{http::status::unauthorized, "unauthorized"};
  if (has_dot_segment(target.rest)) return Refusal{http::status::not_found, "not_found"};
  if (match->kind == AccountKind::local) {
    const Upstream& upstream =
        target.format == ApiFormat::openai ? upstreams.openai : upstreams.anthropic;
    // Drops just the fields that carried the local key; a credential in the other one stays with
    // the call.
    return ProxyRoute{.format = target.format,
                      .upstream = upstream,
                      .target = below(upstream.base_path, target.rest),
                      .ai_account_id = target.account,
                      .dropped_fields = std::move(match->fields),
                      .any_origin = true};
  }
  const auto& relay = keys.relay();
  // Keys can be issued or installed without a hand-over, so a valid key may arrive while there is
  // no relay to call.
  if (!relay) return Refusal{http::status::unauthorized, "signed_out"};
  // For account 42 and the OpenAI format, `/relay/v1/accounts/42/openai` is added to the service's
  // base path.
  std::string relay_path = relay->service.base_path + "/relay/v1/accounts/" +
                           std::to_string(target.account) + "/" +
                           std::string(family_of(target.format));
  // Both key fields are dropped, matched or not, so a provider credential sent beside the local
  // key does not reach the relay.
  return ProxyRoute{.format = target.format,
                    .upstream = relay->service,
                    .target = below(relay_path, target.rest),
                    .metered = false,
                    .dropped_fields = {"Authorization", std::string(kApiKeyField)},
                    .authorization = "Bearer " + relay->relay_key,
                    .any_origin = true};
}

bool is_preflight(const Request& request) {
  return request.method() == http::verb::options &&
         request.find(http::field::origin) != request.end() &&
         request.find(http::field::access_control_request_method) != request.end();
}

Response preflight_answer(const Request& request) {
  // How long a browser may keep the answer before it asks again.
  constexpr const char* kPreflightSeconds = "600";
  Response response(http::status::no_content, request.version());
  response.set(http::field::access_control_allow_origin, "*");
  response.set(http::field::access_control_allow_methods, "GET, POST");
  // The fields a tool's library sends vary (its own headers, the API's version fields); the key
  // fields must be named, which a wildcard does not do for `Authorization`.
  auto asked = request[http::field::access_control_request_headers];
  if (!asked.empty()) response.set(http::field::access_control_allow_headers, asked);
  response.set(http::field::access_control_max_age, kPreflightSeconds);
  // Browsers keep preflight results in a cache of their own, ruled by the maximum age above; this
  // line is for ordinary HTTP caches.
  response.set(http::field::cache_control, "no-store");
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  return response;
}

}  // namespace zemko::gateway
