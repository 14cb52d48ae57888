#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "store/ai_records.hpp"
#include "store/credential_records.hpp"
#include "store/event_records.hpp"

namespace zemko {

// AI-account credentials, the master-key checks that guard them, and members' relay keys. Each
// operation is one transaction; an account or key outside the caller's reach reads as
// Failure("not_found").
class CredentialStore {
 public:
  explicit CredentialStore(db::Database& database) : database_(database) {}

  // The credential of an account that `scope` sees (set = false when it holds none).
  CredentialRecord credential(const AiAccountScope& scope, std::int64_t ai_account_id);
  // Sets or replaces; account_trashed, account_is_local, base_url_required.
  CredentialRecord set_credential(std::int64_t team_id, std::int64_t ai_account_id,
                                  const NewCredential& credential, const EventOrigin& origin);
  // A base URL given without the secret: a credential bound to another URL is removed, so that
  // nobody points a secret they cannot read at a server of their choice.
  CredentialRecord repoint_credential(std::int64_t team_id, std::int64_t ai_account_id,
                                      const std::optional<std::string>& base_url,
                                      const EventOrigin& origin);
  void remove_credential(std::int64_t team_id, std::int64_t ai_account_id,
                         const EventOrigin& origin);

  std::vector<KeyCheck> key_checks();
  // Records the check of a key the database does not know yet; Failure("master_key_mismatch")
  // when it knows the key id with another check value.
  void register_key_check(const KeyCheck& check);
  // Forgets every check but that of `key_id` once no secret is sealed with another key.
  void drop_key_checks_except(std::int64_t key_id);
  // Up to `limit` secrets sealed with a key other than `key_id`.
  std::vector<StoredSecret> secrets_sealed_outside(std::int64_t key_id, std::int64_t limit);
  // Replaces a sealed secret unless it changed meanwhile.
  void reseal(const StoredSecret& old_secret, const SealedSecret& fresh);
  // The ids of the keys that stored secrets are sealed with.
  std::vector<std::int64_t> key_ids_in_use();

  // relay_key_limit_reached when the member holds `limit` keys already.
  RelayKey create_relay_key(const NewRelayKey& key, std::int64_t limit, const EventOrigin& origin);
  std::vector<RelayKey> relay_keys(std::int64_t user_id);
  void revoke_relay_key(std::int64_t user_id, std::int64_t id, const EventOrigin& origin);
  // The active member of an open team behind a key hash; records the use.
  std::optional<RelayCaller> use_relay_key(const std::string& key_hash);
  // What a relay call with the key `key_hash` may use of the account: owners and admins any
  // account of their team, members only those bound to them. Else Failure: unauthorized (no
  // such key, a member who is not active, a closed team), not_found, account_trashed,
  // account_is_local or credential_not_set. Records the key's use, at most once a minute. A call
  // refused for an active member's key is counted in the team's event log.
  RelayGrant relay_grant(const std::string& key_hash, std::int64_t ai_account_id,
                         const EventOrigin& origin);
  // Counts a member's relay call refused for `reason` in the team's event log.
  void count_refused_call(const RelayCaller& caller, const std::string& reason,
                          const EventOrigin& origin);

 private:
  void read_grant(const std::string& key_hash, std::int64_t ai_account_id, RelayGrant& grant,
                  std::optional<std::int64_t>& last_used_at);

  db::Database& database_;
};

}  // namespace zemko
