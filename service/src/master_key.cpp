/*
 * Ties the key file to the database whose secrets its keys seal. Opening compares the file's keys
 * with the check values kept in the store and with the key ids in use. Rotation begins by opening,
 * so it runs only on a matching pair, then moves the secrets to the current key batch by batch.
 */
#include "master_key.hpp"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "domain/failure.hpp"

namespace zemko {
namespace {

constexpr std::int64_t reseal_batch = 100;

std::runtime_error foreign_key_file(const std::filesystem::path& file) {
  return std::runtime_error("the key file " + file.string() +
                            " does not belong to this database; start with the key file that "
                            "sealed its secrets (a new key would not open them)");
}

// A matching id is not enough: a Failure while registering a key's check value is reported as a
// foreign key file.
void register_keys(const std::filesystem::path& file, const KeyRing& ring, CredentialStore& store) {
  try {
    for (const MasterKey& key : ring.keys()) {
      store.register_key_check(KeyCheck{key.id, key_check_value(key)});
    }
  } catch (const Failure&) {
    throw foreign_key_file(file);
  }
}

}  // namespace

KeyRing open_master_keys(const std::filesystem::path& file, CredentialStore& store) {
  const std::vector<KeyCheck> checks = store.key_checks();
  if (!std::filesystem::exists(file) && !checks.empty()) {
    throw std::runtime_error("the key file " + file.string() +
                             " is missing, and the database holds secrets sealed with it: "
                             "restore it from its backup");
  }
  KeyRing ring = std::filesystem::exists(file) ? KeyRing::load(file) : KeyRing::create(file);
  // One shared id suffices, because an interrupted rotation can leave keys 1 and 2 in the file but
  // a check for only one of them.
  const bool known = std::any_of(checks.begin(), checks.end(),
                                 [&](const KeyCheck& check) { return ring.holds(check.key_id); });
  if (!checks.empty() && !known) throw foreign_key_file(file);
  register_keys(file, ring, store);
  for (std::int64_t id : store.key_ids_in_use()) {
    if (!ring.holds(id)) {
      throw std::runtime_error("secrets are sealed with master key " + std::to_string(id) +
                               ", which the key file " + file.string() + " lacks");
    }
  }
  return ring;
}

std::int64_t rotate_master_key(const std::filesystem::path& file, CredentialStore& store) {
  KeyRing ring = open_master_keys(file, store);
  // One key: no rotation runs yet. Two: an interrupted one, which goes on with its new key.
  if (ring.keys().size() == 1) {
    ring.add_key(file);
    register_keys(file, ring, store);
  }
  const std::int64_t current = ring.current().id;
  // Counts this run only, without secrets moved before an interruption.
  std::int64_t resealed = 0;
  // Each query starts afresh without an offset, since re-sealed secrets no longer match it.
  for (auto batch = store.secrets_sealed_outside(current, reseal_batch); !batch.empty();
       batch = store.secrets_sealed_outside(current, reseal_batch)) {
    for (const StoredSecret& secret : batch) {
      std::string plain = ring.open(secret.sealed, secret.binding);
      const SealedSecret fresh = ring.seal(plain, secret.binding);
      sodium_memzero(plain.data(), plain.size());
      store.reseal(secret, fresh);
      ++resealed;
    }
  }
  // The file shrinks last: while it holds two keys, a rerun resumes this rotation, whereas a
  // single key would make it start another.
  store.drop_key_checks_except(current);
  ring.drop_old_keys(file);
  return resealed;
}

}  // namespace zemko
