// Accounts and sessions: sign-up, sign-in, sign-out, password, display name, deletion.
#include "api/client_key.hpp"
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

// A sign-in to `key` (an address) from the client of a request: what throttles it and what its
// failures count against.
struct Attempt {
  // The address in the form that failures are stored under.
  std::string key;
  std::string client;
  // What a lock applies to, next to the key; chosen by throttle_scope in attempt_of.
  std::string scope;
};

// The scope depends on whether this account has signed in from this client before, so a familiar
// client can be throttled apart from unknown ones. An address without an account counts as not
// known, and the && keeps its missing credentials from being read.
Attempt attempt_of(Context& context, const http::Request& request, const std::string& key,
                   const std::optional<Credentials>& credentials) {
  Attempt attempt{key, client_key(request.client), {}};
  const bool known =
      credentials && context.store.signed_in_before(credentials->user.id, attempt.client);
  attempt.scope = throttle_scope(known, attempt.client);
  return attempt;
}

// Refuses while the attempt's scope is locked after repeated failures.
void require_unlocked(Context& context, const Attempt& attempt) {
  // No recorded failures means no lock. The comparison is strict: with a lock until 1000, a try at
  // 940 is refused with 60 as the time left, and one at 1000 goes through.
  const auto failures = context.store.sign_in_failures(attempt.key, attempt.scope);
  const std::int64_t now = unix_now();
  if (failures && failures->locked_until > now) {
    ++metrics::figures().sign_in_throttled;
    throw Failure("rate_limited", failures->locked_until - now);
  }
}

// The account a sign-in names, when it exists.
std::optional<User> account_of(const std::optional<Credentials>& credentials) {
  if (!credentials) return std::nullopt;
  return credentials->user;
}

// Checks a password against a stored hash (or the decoy when there is none) and counts a
// failure against the attempt's scope.
bool password_matches(Context& context, const http::Request& request,
                      std::optional<std::int64_t> caller_team, const Attempt& attempt,
                      const std::optional<Credentials>& credentials, const std::string& password) {
  // The hash is verified even when no account exists, so that the time an answer takes does not
  // tell whether the address is registered.
  const std::string& hash = credentials ? credentials->password_hash : context.decoy_hash;
  const bool verified = context.password_work.run(
      request.client, caller_team, [&] { return context.hasher.verify(hash, password); });
  // A password that happens to fit the decoy must not count as a match, since there is no account
  // behind it.
  const bool matches = verified && credentials.has_value();
  // The failure is counted here, so a caller only has to throw after a false result; counting
  // again would charge one try twice.
  if (!matches) {
    context.store.note_sign_in_failure(attempt.key, attempt.scope, account_of(credentials),
                                       anonymous_origin(request));
  }
  return matches;
}

// The key of an address typed to sign in; one longer than any address could be names nobody
// and is refused before anything is stored.
std::string typed_address_key(const std::string& email) {
  // The length is taken after trimming, so surrounding blanks do not count against the limit.
  if (trim(email).size() > max_email_bytes) throw Failure("invalid_email");
  return sign_in_key(email);
}

// Runs the cheap checks first and hashes last: bad input, or a missing invite while registration
// is closed, is refused before any password work is spent on it.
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
  // An issued token has two halves: the session goes to the store with the new account, and the
  // token goes to the client in the answer.
  const IssuedToken issued = issue_token();
  const User user =
      context.store.register_account(account, issued.session, anonymous_origin(request));
  return http::json_response(201, {{"token", issued.token}, {"user", session_user_json(user)}});
}

// The order of steps matters. The lock is tested before the costly verification, and the account's
// status after it, so only someone who knows the password learns that an account is disabled.
http::Response login(Context& context, http::Request& request) {
  const JsonInput input = JsonInput::parse(request.body);
  const std::string address = input.required_string("email");
  const std::string key = typed_address_key(address);
  const std::string password = input.required_string("password");
  // Tests the key and not the typed text, so an address that comes to nothing once turned into a
  // key counts as missing.
  if (key.empty() || password.empty()) throw Failure("missing_param");
  const auto credentials = context.store.find_credentials(key, address);
  const Attempt attempt = attempt_of(context, request, key, credentials);
  require_unlocked(context, attempt);
  if (!password_matches(context, request, std::nullopt, attempt, credentials, password)) {
    throw Failure("invalid_credentials");
  }
  // Reading the credentials is sound from here on, because password_matches returns true only when
  // they exist. A closed team shuts out its active users as well.
  if (credentials->user.status != account_status::active || !credentials->team_open) {
    throw Failure("account_disabled");
  }
  const IssuedToken issued = issue_token();
  // Carries the hash that was just verified, so that the store can notice when the password has
  // been changed in the meantime.
  const VerifiedSignIn verified{credentials->user.id, key, credentials->password_hash,
                                attempt.client};
  if (!context.store.sign_in(verified, issued.session, anonymous_origin(request))) {
    // The password changed while this one was checked: it is no longer the password.
    context.store.note_sign_in_failure(attempt.key, attempt.scope, credentials->user,
                                       anonymous_origin(request));
    throw Failure("invalid_credentials");
  }
  return http::json_response(
      200, {{"token", issued.token}, {"user", session_user_json(credentials->user)}});
}

// The session to end is picked by the hash of the bearer token in this request, not by the user.
http::Response logout(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  context.store.end_session(bearer_hash(request), origin_of(request, caller));
  return http::json_response(200, ok);
}

http::Response delete_account(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  permissions::require_account_deletion(caller.role);
  context.store.delete_account(caller.user_id, origin_of(request, caller));
  return http::json_response(200, ok);
}

// The name is required here, while registration puts an empty text through the same check when it
// is left out.
http::Response change_display_name(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  const JsonInput input = JsonInput::parse(request.body);
  const std::string name = checked_display_name(input.required_string("display_name"));
  const User user = context.store.set_display_name(caller.user_id, name);
  return http::json_response(200, {{"user", session_user_json(user)}});
}

// Asks for the current password although the caller already has a session. A wrong one counts
// under the same kind of key and scope as a failed sign-in, so guessing here runs into the same
// lock.
http::Response change_password(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  const JsonInput input = JsonInput::parse(request.body);
  const std::string current = input.required_string("current_password");
  const std::string next = input.required_string("new_password");
  // Checked before the current password is verified, so an unacceptable new password neither costs
  // hashing nor counts as a failure.
  check_password(next);
  const std::string key = email_key(caller.email);
  const auto credentials = context.store.find_credentials(key, caller.email);
  const Attempt attempt = attempt_of(context, request, key, credentials);
  require_unlocked(context, attempt);
  if (!password_matches(context, request, caller.team_id, attempt, credentials, current)) {
    throw Failure("invalid_credentials");
  }
  // The second piece of password work in this request, again charged to both client and team; it
  // starts only once the first has confirmed the current password.
  const std::string hash = context.password_work.run(request.client, caller.team_id,
                                                     [&] { return context.hasher.hash(next); });
  const IssuedToken issued = issue_token();
  // The store gets a new session together with the new hash, and the token in the answer belongs
  // to that session.
  context.store.replace_password(caller.user_id, hash, issued.session, origin_of(request, caller));
  return http::json_response(200, {{"token", issued.token}});
}

}  // namespace

// Registration and login are the two handlers here that run without a session; the others start
// with require_caller.
void add_auth_routes(http::Router& router, Context& context) {
  router.add("POST", "/api/v1/auth/register", bound(context, register_account));
  router.add("POST", "/api/v1/auth/login", bound(context, login));
  router.add("POST", "/api/v1/auth/logout", bound(context, logout));
  router.add("DELETE", "/api/v1/auth", bound(context, delete_account));
  router.add("PUT", "/api/v1/account/name", bound(context, change_display_name));
  router.add("PUT", "/api/v1/me/password", bound(context, change_password));
}

}  // namespace zemko::api
