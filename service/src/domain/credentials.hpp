#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zemko {

// argon2id cost. The defaults are libsodium's interactive limits (2 passes, 64 MiB); tests lower
// them with --pwhash-ops/--pwhash-mem-kib.
struct PasswordCost {
  unsigned long long ops = 2;
  std::size_t mem_kib = 64 * 1024;
};

class PasswordHasher {
 public:
  explicit PasswordHasher(PasswordCost cost);
  std::string hash(std::string_view password) const;
  bool verify(std::string_view hash, std::string_view password) const;

 private:
  PasswordCost cost_;
};

// 256 random bits, URL-safe base64 without padding: session tokens and invitation link tokens.
std::string new_secret_token();
// SHA-256 of a secret as lower-case hex; only this form of a token is stored.
std::string sha256_hex(std::string_view secret);
// A random password of `length` characters from an alphabet without look-alike characters.
std::string random_password(std::size_t length);
// An 8-character invitation code from an unambiguous upper-case alphabet.
std::string new_short_code();
// Normalises a typed invitation code to the stored form (trimmed, upper case).
std::string normalize_short_code(std::string_view code);
// A random lower-case label for generated login addresses.
std::string random_label(std::size_t length);

}  // namespace zemko
