// Relay keys: a member's own keys for relay calls, shown once and kept only as hashes.
#include "api/json_input.hpp"
#include "api/routes.hpp"
#include "domain/ai_account_rules.hpp"
#include "domain/failure.hpp"

namespace zemko::api {
namespace {

constexpr std::int64_t relay_key_limit = 20;
constexpr std::size_t max_relay_key_name_chars = 64;
// Tells a relay key from a session token at a glance, in a configuration file or a leak report.
constexpr std::string_view relay_key_prefix = "zrk_";

nlohmann::json relay_key_json(const RelayKey& key) {
  return {{"id", key.id},
          {"name", key.name},
          {"createdAt", key.created_at},
          {"lastUsedAt", key.last_used_at ? nlohmann::json(*key.last_used_at) : nlohmann::json()}};
}

http::Response list_relay_keys(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  nlohmann::json items = nlohmann::json::array();
  for (const RelayKey& key : context.credentials.relay_keys(caller.user_id)) {
    items.push_back(relay_key_json(key));
  }
  return http::json_response(200, {{"items", std::move(items)}});
}

// The key itself is in this answer and nowhere else, ever.
http::Response create_relay_key(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  const JsonInput input = JsonInput::parse(request.body);
  NewRelayKey key{caller.team_id, caller.user_id,
                  checked_label(input.required_string("name"), max_relay_key_name_chars), ""};
  const std::string secret = std::string(relay_key_prefix) + new_secret_token();
  key.key_hash = sha256_hex(secret);
  const RelayKey created =
      context.credentials.create_relay_key(key, relay_key_limit, origin_of(request, caller));
  return http::json_response(201, {{"relayKey", relay_key_json(created)}, {"key", secret}});
}

http::Response revoke_relay_key(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  context.credentials.revoke_relay_key(caller.user_id, path_id(request),
                                       origin_of(request, caller));
  return http::json_response(200, {{"ok", true}});
}

// Whose relay key a request carries: the check every relay call starts with.
http::Response check_relay_key(Context& context, http::Request& request) {
  const auto caller = context.credentials.use_relay_key(bearer_hash(request));
  if (!caller) throw Failure("unauthorized");
  return http::json_response(
      200, {{"keyId", caller->key_id}, {"userId", caller->user_id}, {"teamId", caller->team_id}});
}

}  // namespace

void add_relay_key_routes(http::Router& router, Context& context) {
  router.add("GET", "/api/v1/relay-keys", bound(context, list_relay_keys));
  router.add("POST", "/api/v1/relay-keys", bound(context, create_relay_key));
  router.add("DELETE", "/api/v1/relay-keys/{id}", bound(context, revoke_relay_key));
  router.add("POST", "/relay/v1/key-check", bound(context, check_relay_key));
}

}  // namespace zemko::api
