#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zemko {

// A master key: 256 random bits and the id that every ciphertext sealed with it names.
struct MasterKey {
  std::int64_t id = 0;
  std::array<unsigned char, 32> bytes{};
};

// What a secret is sealed with and bound to: a ciphertext opens only with the same binding, so a
// ciphertext copied to another row does not open.
struct SecretBinding {
  std::int64_t team_id = 0;
  std::int64_t ai_account_id = 0;
};

struct SealedSecret {
  std::int64_t key_id = 0;
  std::string box;  // base64 of nonce and XChaCha20-Poly1305 ciphertext
};

// The master keys of a key file, newest last. Ordinarily one; two while a rotation runs.
// The key file holds one "zemko-master-key ID BASE64" line per key; it is written to a new file
// that replaces the old by rename, so a crash leaves either the old file or the new one.
class KeyRing {
 public:
  // Reads the key file; std::runtime_error when it cannot be read or is malformed.
  static KeyRing load(const std::filesystem::path& file);
  // Creates a key file (mode 0600) with one new key; fails when the file exists.
  static KeyRing create(const std::filesystem::path& file);
  KeyRing(const KeyRing&) = delete;
  KeyRing& operator=(const KeyRing&) = delete;
  KeyRing(KeyRing&&) = default;
  KeyRing& operator=(KeyRing&&) = default;
  ~KeyRing();

  const std::vector<MasterKey>& keys() const { return keys_; }
  const MasterKey& current() const { return keys_.back(); }
  bool holds(std::int64_t key_id) const;

  // Adds a new key after the current one and writes the file.
  void add_key(const std::filesystem::path& file);
  // Drops every key but the current one and writes the file.
  void drop_old_keys(const std::filesystem::path& file);

  SealedSecret seal(std::string_view secret, const SecretBinding& binding) const;
  // The secret, else std::runtime_error (unknown key, wrong binding, damaged ciphertext).
  std::string open(const SealedSecret& sealed, const SecretBinding& binding) const;

 private:
  explicit KeyRing(std::vector<MasterKey> keys) : keys_(std::move(keys)) {}
  void save(const std::filesystem::path& file) const;

  std::vector<MasterKey> keys_;
};

// A keyed hash of a master key that the database keeps, so that a service started with another
// key file is told apart from one started with the right one; it reveals nothing of the key.
std::string key_check_value(const MasterKey& key);

// Stops the process from writing core dumps, which would hold the master key.
void disable_core_dumps();

}  // namespace zemko
