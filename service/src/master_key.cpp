/*
 * Opens the master key file against the key checks the database keeps, and replaces the master
 * key. Opening compares the ring with the stored checks before it registers the ring's own keys,
 * so a file that shares no key with a database in use is refused before it leaves a check there.
 * Rotation begins with that same opening, then re-seals in batches what other keys sealed, and
 * lets go of the old key last.
 */
#include "master_key.hpp"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "domain/failure.hpp"

namespace zemko {
namespace {

constexpr std::int64_t reseal_batch = 100;

// A refusal names the setting, the file, what is wrong and what to do.
std::runtime_error key_file_refusal(const std::filesystem::path& file, const std::string& problem,
                                    const std::string& remedy) {
  return std::runtime_error("key-file = " + file.string() + ": " + problem + " (" + remedy + ")");
}

std::runtime_error foreign_key_file(const std::filesystem::path& file) {
  return key_file_refusal(file, "does not belong to this database",
                          "start with the key file that sealed its secrets: a new key would not "
                          "open them");
}

KeyRing opened_ring(const std::filesystem::path& file) {
  // Read before the attempt, because the remedy depends on whether the file was there at the
  // start.
  const bool exists = std::filesystem::exists(file);
  try {
    return exists ? KeyRing::load(file) : KeyRing::create(file);
  } catch (const std::runtime_error& error) {
    throw key_file_refusal(file, error.what(),
                           exists ? "restore it from its backup, readable by the service's user"
                                  : "its folder must exist and be writable by the service's user");
  }
}

// Only a Failure is turned into the refusal; other exceptions pass through unchanged.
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
  // Must come before opened_ring, which would create a new key in place of the missing file.
  if (!std::filesystem::exists(file) && !checks.empty()) {
    throw key_file_refusal(file, "is missing, and the database holds secrets sealed with it",
                           "restore it from its backup");
  }
  KeyRing ring = opened_ring(file);
  // One shared id is enough: a rotation stopped between add_key and register_keys leaves two keys
  // in the file, of which the database knows only the old one.
  const bool known = std::any_of(checks.begin(), checks.end(),
                                 [&](const KeyCheck& check) { return ring.holds(check.key_id); });
  if (!checks.empty() && !known) throw foreign_key_file(file);
  register_keys(file, ring, store);
  // A file can share one key and still lack another: a copy from before a rotation may hold key 1
  // while some secrets are already sealed with key 2.
  for (std::int64_t id : store.key_ids_in_use()) {
    if (!ring.holds(id)) {
      throw key_file_refusal(
          file, "lacks master key " + std::to_string(id) + ", which seals secrets in the database",
          "restore the key file of the same time as the database");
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
  std::int64_t resealed = 0;
  // Each round asks anew instead of paging, since re-sealed secrets drop out of the selection.
  // With 250 secrets the batches are 100, 100 and 50, and an empty one ends the loop.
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
  // Reached only when no secret is left under another key. A run stopped between these two steps
  // leaves both keys in the file; the next run registers both, finds nothing to re-seal and drops
  // the old one.
  store.drop_key_checks_except(current);
  ring.drop_old_keys(file);
  return resealed;
}

}  // namespace zemko
