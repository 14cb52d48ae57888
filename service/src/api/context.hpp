#pragma once

#include "api/client_rate.hpp"
#include "api/password_work.hpp"
#include "config.hpp"
#include "domain/credentials.hpp"
#include "domain/secret_box.hpp"
#include "http/message.hpp"
#include "store/budget_store.hpp"
#include "store/credential_store.hpp"
#include "store/store.hpp"

namespace zemko::api {

// What every handler works with.
struct Context {
  Context(const Settings& s, Store& st, CredentialStore& c, BudgetStore& b, const KeyRing& k);

  const Settings& settings;
  Store& store;
  CredentialStore& credentials;
  BudgetStore& budgets;
  // Seals the credentials that the owner sets.
  const KeyRing& keys;
  PasswordHasher hasher;
  // Verified against when an address is unknown, so that a sign-in costs the same either way.
  std::string decoy_hash;
  // Where every password hash and check runs.
  PasswordWork password_work;
  // Invitation previews per client address.
  ClientRate preview_rate;
};

// SHA-256 of the bearer token of a request, else Failure("unauthorized").
std::string bearer_hash(const http::Request& request);

// The signed-in caller named by "Authorization: Bearer TOKEN", else Failure("unauthorized").
Caller require_caller(Context& context, const http::Request& request);

// Who asks, from where, for the events of the changes a request makes.
EventOrigin origin_of(const http::Request& request, const Caller& caller);
// The same for a caller not signed in (yet).
EventOrigin anonymous_origin(const http::Request& request);
// Whose view of the team's AI accounts a caller has: a member works only with the accounts bound
// to it, owner and admins with all of the team's.
AiAccountScope account_scope_of(const Caller& caller);

// A fresh session token; the store keeps only its hash.
struct IssuedToken {
  std::string token;
  NewSession session;
};
IssuedToken issue_token();

// An invitation named by a link token (preferred) or a short code; empty values name none.
std::optional<InviteRef> invite_ref(const std::optional<std::string>& token,
                                    const std::optional<std::string>& code);

}  // namespace zemko::api
