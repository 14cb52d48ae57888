#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "provider_calls/upstream.h"

namespace zemko::gateway {

// How the team uses an account: through the service's relay with the team's credential, or with
// each member's own credential.
enum class AccountKind { cloud_sync, local };

std::optional<AccountKind> account_kind_from(std::string_view text);
const char* account_kind_name(AccountKind kind);

// A local key as listed: never its secret.
struct LocalKeyView {
  std::string id;
  std::int64_t account = 0;
  AccountKind kind = AccountKind::local;
  std::int64_t created_at = 0;  // Unix seconds
};

// A key just issued: the only time its secret is shown.
struct IssuedKey {
  LocalKeyView view;
  std::string secret;
};

// What the host hands over for relayed calls: the signed-in member's relay key and the service it
// belongs to.
struct RelayHandOver {
  std::string relay_key;
  provider_calls::Upstream service;
  std::string service_url;
};

// The keys of the per-account routes, kept in memory only: a restarted gateway knows none and is
// handed everything again. Used on the gateway's one thread.
class AccountKeys {
 public:
  static constexpr std::size_t kKeysPerAccount = 8;
  static constexpr std::size_t kAccounts = 256;

  // A new key for `account`, whose kind becomes `kind` for all its keys (the host says what the
  // account is now); nothing when the account or the gateway holds as many keys as it may.
  std::optional<IssuedKey> issue(std::int64_t account, AccountKind kind, std::int64_t now);
  // Puts back a key the host holds from an earlier run of the gateway (a restarted gateway knows
  // none), with its id, secret and time; an id the account has already gets the new secret. The
  // account's kind becomes `kind`, as for `issue`; nothing when the account or the gateway holds
  // as many keys as it may.
  std::optional<LocalKeyView> install(std::int64_t account, AccountKind kind, IssuedKey key);
  std::vector<LocalKeyView> list(std::int64_t account) const;
  // False when `account` has no key `id`.
  bool revoke(std::int64_t account, std::string_view id);

  // The account's kind when `presented` is one of its keys. Every key of the account is compared
  // whole, in time that does not depend on where a difference is.
  std::optional<AccountKind> kind_for(std::int64_t account, std::string_view presented) const;

  // Another relay key (another member signed in, or the same one with a new key) ends every local
  // key, as a sign-out does: each was issued for the tools of the member signed in then.
  void hand_over(RelayHandOver relay);
  // Sign-out: the relay key goes, and with it every local key issued for that member's tools.
  void take_back();
  const std::optional<RelayHandOver>& relay() const { return relay_; }

 private:
  struct Key {
    std::string id;
    std::string secret;
    std::int64_t created_at;
  };
  struct Account {
    AccountKind kind;
    std::vector<Key> keys;
  };

  // The account's entry, made when there is room for one more; nothing when there is none.
  Account* room_for_key(std::int64_t account, AccountKind kind);

  std::map<std::int64_t, Account> accounts_;
  std::optional<RelayHandOver> relay_;
};

// Whether `text` is a local key's id as `issue` makes them: 16 lowercase hexadecimal digits.
bool is_local_key_id(std::string_view text);
// Whether `text` is a local key as `issue` makes them: `zlk_` and 64 lowercase hexadecimal digits.
bool is_local_key(std::string_view text);

// Whether `text` is an account id as the service makes them: a decimal integer from 1 to 2^53-1
// without leading zeros.
std::optional<std::int64_t> parse_account_id(std::string_view text);

}  // namespace zemko::gateway
