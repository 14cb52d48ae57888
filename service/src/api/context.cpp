/*
 * Builds the state that handlers share and turns requests into identities. A bearer token is
 * hashed, the hash is looked up as a session, and the caller found there gives the event origin
 * and the account scope. issue_token hashes new tokens with the same function as bearer_hash, so
 * both must change together or issued sessions can no longer be found.
 */
#include "api/context.hpp"

#include "domain/clock.hpp"
#include "domain/failure.hpp"
#include "domain/text_rules.hpp"

namespace zemko::api {
namespace {

constexpr std::int64_t session_lifetime_seconds = 30LL * 24 * 3600;
// A page load and a few typed codes at once, then one every two seconds.
constexpr unsigned preview_burst = 20;
constexpr auto preview_interval = std::chrono::seconds(2);

}  // namespace

// Members are initialised in their declaration order, and decoy_hash calls hasher, so hasher must
// stay declared before it. The decoy is made with the same configured cost as real password
// hashes. The references are borrowed: what they name must outlive the context.
Context::Context(const Settings& s, Store& st, CredentialStore& c, BudgetStore& b,
                 const KeyRing& k)
    : settings(s),
      store(st),
      credentials(c),
      budgets(b),
      keys(k),
      hasher(s.password_cost),
      decoy_hash(hasher.hash(new_secret_token())),
      password_work(s.hash_threads),
      preview_rate(preview_burst, preview_interval) {}

std::string bearer_hash(const http::Request& request) {
  constexpr std::string_view scheme = "Bearer ";
  const std::string& header = request.authorization;
  // The scheme is matched with its case and its one space, and "Bearer " with nothing after it is
  // refused. The rest is hashed untrimmed, so a second space would become part of the token.
  if (!header.starts_with(scheme) || header.size() == scheme.size()) {
    throw Failure("unauthorized");
  }
  return sha256_hex(header.substr(scheme.size()));
}

Caller require_caller(Context& context, const http::Request& request) {
  auto caller = context.store.find_session(bearer_hash(request));
  if (!caller) throw Failure("unauthorized");
  return *caller;
}

EventOrigin origin_of(const http::Request& request, const Caller& caller) {
  return EventOrigin{caller.user_id, request.client, request.request_id};
}

EventOrigin anonymous_origin(const http::Request& request) {
  return EventOrigin{std::nullopt, request.client, request.request_id};
}

AiAccountScope account_scope_of(const Caller& caller) {
  AiAccountScope scope{caller.team_id, std::nullopt};
  // An empty bound_user means the whole team; only the member role narrows it.
  if (caller.role == Role::member) scope.bound_user = caller.user_id;
  return scope;
}

IssuedToken issue_token() {
  IssuedToken issued;
  issued.token = new_secret_token();
  issued.session.token_hash = sha256_hex(issued.token);
  issued.session.expires_at = unix_now() + session_lifetime_seconds;
  return issued;
}

}  // namespace zemko::api

namespace zemko::api {

std::optional<InviteRef> invite_ref(const std::optional<std::string>& token,
                                    const std::optional<std::string>& code) {
  // A token of only blanks counts as none and lets the code decide. Tokens are looked up by hash,
  // codes by their normalised text.
  const std::string trimmed_token = trim(token.value_or(""));
  if (!trimmed_token.empty()) return InviteRef{InviteRef::Kind::token, sha256_hex(trimmed_token)};
  const std::string normal_code = normalize_short_code(code.value_or(""));
  if (!normal_code.empty()) return InviteRef{InviteRef::Kind::code, normal_code};
  return std::nullopt;
}

}  // namespace zemko::api
