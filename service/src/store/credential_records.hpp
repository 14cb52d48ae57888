#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/secret_box.hpp"

namespace zemko {

// What anybody is shown of an AI account's credential: never the secret itself.
struct CredentialRecord {
  bool set = false;
  std::string kind;
  std::optional<std::string> base_url;
  std::string last_four;
  std::int64_t set_at = 0;
  std::int64_t set_by_id = 0;
  std::string set_by_email;
};

// A credential about to be stored; its secret already sealed, bound to team and account.
struct NewCredential {
  std::string kind;
  std::optional<std::string> base_url;
  SealedSecret sealed;
  std::string last_four;
  std::int64_t set_by = 0;
};

// A stored sealed secret with what it is bound to, for re-sealing under a new master key.
struct StoredSecret {
  SecretBinding binding;
  SealedSecret sealed;
};

struct KeyCheck {
  std::int64_t key_id = 0;
  std::string check_value;
};

struct RelayKey {
  std::int64_t id = 0;
  std::string name;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_used_at;
};

struct NewRelayKey {
  std::int64_t team_id = 0;
  std::int64_t user_id = 0;
  std::string name;
  std::string key_hash;
};

// The active member behind a relay key.
struct RelayCaller {
  std::int64_t key_id = 0;
  std::int64_t user_id = 0;
  std::int64_t team_id = 0;
};

// What a relay call may use: the caller behind its key and the account's sealed credential.
struct RelayGrant {
  RelayCaller caller;
  std::int64_t ai_account_id = 0;
  std::string ai_type;
  std::string kind;
  std::optional<std::string> base_url;
  StoredSecret secret;
  // The account or the member has a monthly budget: the call must reserve against it.
  bool budgeted = false;
};

}  // namespace zemko
