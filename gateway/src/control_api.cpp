/*
 * Turns requests below `/control/` into calls on the gateway's `AccountKeys` and their results
 * into JSON answers. `control_response` chooses by target, `accounts_call` splits off the account
 * and key id, and the handlers under them choose by method. Bodies are checked completely before
 * the keys are touched, so a 400 answer means that nothing has changed. A failed check travels as
 * an empty optional up to the handler, which picks the status.
 */
#include "control_api.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>

namespace zemko::gateway {
namespace {

using nlohmann::json;

constexpr std::string_view kControlPrefix = "/control/";
constexpr std::string_view kAccountsPrefix = "/control/accounts/";

Response error(const Request& request, http::status status, const char* code) {
  return json_response(request, status, {{"error", code}});
}

Response ok(const Request& request) {
  return json_response(request, http::status::ok, {{"ok", true}});
}

// Built from a view, which has no secret in it; the answer to a newly issued key adds the secret
// separately.
json key_json(const LocalKeyView& key) {
  return {{"id", key.id},
          {"accountId", key.account},
          {"kind", account_kind_name(key.kind)},
          {"createdAt", key.created_at}};
}

// A string member of 1 to `limit` visible ASCII characters, if the body has one.
std::optional<std::string> visible_text(const json& body, const char* name, std::size_t limit) {
  auto member = body.find(name);
  if (member == body.end() || !member->is_string()) return std::nullopt;
  const auto& text = member->get_ref<const std::string&>();
  // Excludes the space (32) and DEL (127). Bytes from 0x80 on fail as well: they are negative
  // where `char` is signed and above 127 where it is not.
  const bool visible =
      std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 127; });
  // The emptiness test is needed because `all_of` is true for an empty text.
  if (text.empty() || text.size() > limit || !visible) return std::nullopt;
  return text;
}

// The kind of `body`, when it names one.
std::optional<AccountKind> kind_of(const json& body) {
  // A body that could not be parsed arrives as a discarded value, which is not an object, so it
  // ends here just as an array or a bare number does.
  auto text = body.is_object() ? visible_text(body, "kind", 16) : std::nullopt;
  return text ? account_kind_from(*text) : std::nullopt;
}

// A Unix time in seconds from 0 to the largest integer a JSON number holds exactly.
std::optional<std::int64_t> created_at_of(const json& body) {
  constexpr std::int64_t kLargest = 9'007'199'254'740'991;
  auto member = body.find("createdAt");
  if (member == body.end() || !member->is_number_integer()) return std::nullopt;
  // The parser stores non-negative integers as unsigned and negative ones as signed, so the range
  // is tested in the stored type. Converted first, 18446744073709551615 would turn into -1.
  // 1700000000 passes, -5 fails in the second branch, and 1.5 was refused above as not an integer.
  const bool in_range = member->is_number_unsigned()
                            ? member->get<std::uint64_t>() <= static_cast<std::uint64_t>(kLargest)
                            : member->get<std::int64_t>() >= 0;
  if (!in_range) return std::nullopt;
  return member->get<std::int64_t>();
}

Response relay_call(const Request& request, AccountKeys& keys) {
  switch (request.method()) {
    case http::verb::get: {
      const auto& relay = keys.relay();
      // Tells whether a relay key is held and for which service, but leaves the key itself out.
      return json_response(request, http::status::ok,
                           {{"handedOver", relay.has_value()},
                            {"serviceUrl", relay ? json(relay->service_url) : json(nullptr)}});
    }
    case http::verb::put: {
      auto body = json::parse(request.body(), nullptr, false);
      if (!body.is_object()) return error(request, http::status::bad_request, "invalid_request");
      auto relay_key = visible_text(body, "relayKey", kRelayKeyLimit);
      auto service_url = visible_text(body, "serviceUrl", kServiceUrlLimit);
      // Parsed only when the text was accepted, so a `service` implies a `service_url` and the
      // test below covers all three values used after it.
      auto service = service_url ? provider_calls::parse_upstream(*service_url) : std::nullopt;
      if (!relay_key || !service)
        return error(request, http::status::bad_request, "invalid_request");
      // Replacing a different relay key clears the local keys, so a host that wants to put keys
      // back must do so after this call.
      keys.hand_over({std::move(*relay_key), std::move(*service), std::move(*service_url)});
      return ok(request);
    }
    case http::verb::delete_:
      // Succeeds also when nothing was handed over, so it can be repeated.
      keys.take_back();
      return ok(request);
    default:
      return error(request, http::status::method_not_allowed, "method_not_allowed");
  }
}

Response keys_call(const Request& request, AccountKeys& keys, std::int64_t account,
                   std::int64_t now) {
  if (request.method() == http::verb::get) {
    // Made as an array from the start, so an account without keys is answered with `[]` and not
    // `null`.
    json items = json::array();
    for (const auto& key : keys.list(account)) items.push_back(key_json(key));
    return json_response(request, http::status::ok, {{"items", std::move(items)}});
  }
  if (request.method() != http::verb::post)
    return error(request, http::status::method_not_allowed, "method_not_allowed");
  // A parse failure gives no exception here; `kind_of` turns it into an empty result.
  auto kind = kind_of(json::parse(request.body(), nullptr, false));
  if (!kind) return error(request, http::status::bad_request, "invalid_request");
  auto issued = keys.issue(account, *kind, now);
  // The same code stands for a full account and for a gateway with no place for another account.
  if (!issued) return error(request, http::status::conflict, "local_key_limit_reached");
  return json_response(request, http::status::created,
                       {{"localKey", key_json(issued->view)}, {"key", issued->secret}});
}

// `PUT …/keys/{keyId}` `{"kind", "key", "createdAt"}`: a key the host kept from before the
// gateway's restart, installed again.
Response install_call(const Request& request, AccountKeys& keys, std::int64_t account,
                      std::string_view id) {
  // The values are read as a chain in which a missing one leaves the later ones empty. A
  // `created_at` therefore proves that `kind` and `secret` are there too, and the one test below
  // is enough before they are dereferenced.
  auto body = json::parse(request.body(), nullptr, false);
  auto kind = kind_of(body);
  // 68 is the full length of a local key, 4 characters of prefix and 64 digits; `is_local_key`
  // then checks the exact form.
  auto secret = kind ? visible_text(body, "key", 68) : std::nullopt;
  auto created_at = secret ? created_at_of(body) : std::nullopt;
  if (!created_at || !is_local_key_id(id) || !is_local_key(*secret))
    return error(request, http::status::bad_request, "invalid_request");
  // The id comes from the path, so repeating the request replaces that same key instead of adding
  // another.
  auto installed =
      keys.install(account, *kind, {{std::string(id), account, *kind, *created_at}, *secret});
  if (!installed) return error(request, http::status::conflict, "local_key_limit_reached");
  return json_response(request, http::status::ok, {{"localKey", key_json(*installed)}});
}

Response key_call(const Request& request, AccountKeys& keys, std::int64_t account,
                  std::string_view id) {
  if (request.method() == http::verb::put) return install_call(request, keys, account, id);
  if (request.method() != http::verb::delete_)
    return error(request, http::status::method_not_allowed, "method_not_allowed");
  // The id's form is not checked first: a malformed one is simply not found.
  if (!keys.revoke(account, id)) return error(request, http::status::not_found, "not_found");
  return ok(request);
}

// `/control/accounts/{id}/keys` or `/control/accounts/{id}/keys/{keyId}`.
Response accounts_call(const Request& request, AccountKeys& keys, std::string_view rest,
                       std::int64_t now) {
  // Without a slash, `substr` takes all of `rest`, so `/control/accounts/42` parses as an account
  // and is refused by the slash test below. That test must come before `remove_prefix`, which
  // needs a real position.
  auto slash = rest.find('/');
  auto account = parse_account_id(rest.substr(0, slash));
  if (!account || slash == std::string_view::npos)
    return error(request, http::status::not_found, "not_found");
  rest.remove_prefix(slash);
  if (rest == "/keys") return keys_call(request, keys, *account, now);
  constexpr std::string_view kKeyPrefix = "/keys/";
  // `/keys/` with nothing after it is not a key. Further slashes stay in the id, so for
  // `/keys/a/b` a DELETE ends in 404 and a PUT in 400.
  if (rest.starts_with(kKeyPrefix) && rest.size() > kKeyPrefix.size())
    return key_call(request, keys, *account, rest.substr(kKeyPrefix.size()));
  return error(request, http::status::not_found, "not_found");
}

}  // namespace

// An empty result means the target is not a control call and is left to the caller. Below
// `/control/` there is an answer in any case, 404 for unknown paths.
std::optional<Response> control_response(const Request& request, AccountKeys& keys,
                                         std::int64_t now) {
  const std::string_view target(request.target().data(), request.target().size());
  if (!target.starts_with(kControlPrefix)) return std::nullopt;
  // Compared whole, query included: `/control/relay?x=1` falls through to the 404.
  if (target == "/control/relay") return relay_call(request, keys);
  if (target.starts_with(kAccountsPrefix))
    return accounts_call(request, keys, target.substr(kAccountsPrefix.size()), now);
  return error(request, http::status::not_found, "not_found");
}

}  // namespace zemko::gateway
