// Accounts and sessions: sign-up, sign-in, sign-out, password, display name, deletion.
#include "api/json_input.hpp"
#include "api/routes.hpp"
#include "api/views.hpp"
#include "domain/clock.hpp"
#include "domain/failure.hpp"
#include "domain/text_rules.hpp"
#include "metrics/figures.hpp"

namespace zemko::api {
namespace {

const nlohmann::json ok = {{"ok", true}};

// Refuses while an address is locked after repeated failures.
void require_unlocked(Context& context, const std::string& key) {
  const auto failures = context.store.sign_in_failures(key);
  const std::int64_t now = unix_now();
  if (failures && failures->locked_until > now) {
    ++metrics::figures().sign_in_throttled;
    throw Failure("rate_limited", failures->locked_until - now);
  }
}

// Checks a password against a stored hash (or the decoy when there is none) and counts a
// failure against the address.
bool password_matches(Context& context, const http::Request& request, const std::string& key,
                      const std::optional<Credentials>& credentials, const std::string& password) {
  const std::string& hash = credentials ? credentials->password_hash : context.decoy_hash;
  const bool verified = context.password_work.run(
      request.client, [&] { return context.hasher.verify(hash, password); });
  const bool matches = verified && credentials.has_value();
  if (!matches) context.store.note_sign_in_failure(key);
  return matches;
}

http::Response register_account(Context& context, http::Request& request) {
  const JsonInput input = JsonInput::parse(request.body);
  NewAccount account;
  account.email = checked_email(input.required_string("email"));
  const std::string password = input.required_string("password");
  check_password(password);
  account.display_name = checked_display_name(input.optional_string("display_name").value_or(""));
  account.company_name = checked_company_name(input.optional_string("company_name").value_or(""));
  account.invite =
      invite_ref(input.optional_string("invite_token"), input.optional_string("invite_code"));
  if (!account.invite && !context.settings.open_registration) {
    throw Failure("registration_disabled");
  }
  account.password_hash =
      context.password_work.run(request.client, [&] { return context.hasher.hash(password); });
  const IssuedToken issued = issue_token();
  const User user = context.store.register_account(account, issued.session);
  return http::json_response(201, {{"token", issued.token}, {"user", session_user_json(user)}});
}

http::Response login(Context& context, http::Request& request) {
  const JsonInput input = JsonInput::parse(request.body);
  const std::string address = input.required_string("email");
  const std::string key = sign_in_key(address);
  const std::string password = input.required_string("password");
  if (key.empty() || password.empty()) throw Failure("missing_param");
  require_unlocked(context, key);
  const auto credentials = context.store.find_credentials(key, address);
  if (!password_matches(context, request, key, credentials, password)) {
    throw Failure("invalid_credentials");
  }
  if (credentials->user.status != account_status::active || !credentials->team_open) {
    throw Failure("account_disabled");
  }
  const IssuedToken issued = issue_token();
  context.store.sign_in(credentials->user.id, key, issued.session);
  return http::json_response(
      200, {{"token", issued.token}, {"user", session_user_json(credentials->user)}});
}

http::Response logout(Context& context, http::Request& request) {
  require_caller(context, request);
  context.store.end_session(bearer_hash(request));
  return http::json_response(200, ok);
}

http::Response delete_account(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  permissions::require_account_deletion(caller.role);
  context.store.delete_account(caller.user_id);
  return http::json_response(200, ok);
}

http::Response change_display_name(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  const JsonInput input = JsonInput::parse(request.body);
  const std::string name = checked_display_name(input.required_string("display_name"));
  const User user = context.store.set_display_name(caller.user_id, name);
  return http::json_response(200, {{"user", session_user_json(user)}});
}

http::Response change_password(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  const JsonInput input = JsonInput::parse(request.body);
  const std::string current = input.required_string("current_password");
  const std::string next = input.required_string("new_password");
  check_password(next);
  const std::string key = email_key(caller.email);
  require_unlocked(context, key);
  if (!password_matches(context, request, key, context.store.find_credentials(key, caller.email),
                        current)) {
    throw Failure("invalid_credentials");
  }
  const std::string hash =
      context.password_work.run(request.client, [&] { return context.hasher.hash(next); });
  const IssuedToken issued = issue_token();
  context.store.replace_password(caller.user_id, hash, issued.session);
  return http::json_response(200, {{"token", issued.token}});
}

}  // namespace

void add_auth_routes(http::Router& router, Context& context) {
  router.add("POST", "/api/v1/auth/register", bound(context, register_account));
  router.add("POST", "/api/v1/auth/login", bound(context, login));
  router.add("POST", "/api/v1/auth/logout", bound(context, logout));
  router.add("DELETE", "/api/v1/auth", bound(context, delete_account));
  router.add("PUT", "/api/v1/account/name", bound(context, change_display_name));
  router.add("PUT", "/api/v1/me/password", bound(context, change_password));
}

}  // namespace zemko::api
