/*
 * Makes and checks the secrets that people and clients present, using libsodium for randomness and
 * hashing. Passwords go through slow argon2id in PasswordHasher, whose constructor starts the
 * library and vets the cost. Random tokens go through plain SHA-256, which gives the same digest
 * each time and so allows lookup by digest. Codes, passwords and labels share one generator and
 * differ in alphabet and length.
 */
#include "domain/credentials.hpp"

#include <sodium.h>

#include <array>
#include <stdexcept>

#include "domain/text_rules.hpp"

namespace zemko {
namespace {

// No 0/O, 1/I/l: codes and passwords are read off a screen and typed in.
constexpr std::string_view code_alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr std::string_view password_alphabet =
    "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
constexpr std::string_view label_alphabet = "abcdefghijkmnpqrstuvwxyz23456789";

std::string random_text(std::string_view alphabet, std::size_t length) {
  std::string text;
  text.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    // randombytes_uniform draws without the bias that a plain modulo would give to some
    // characters.
    text.push_back(alphabet[randombytes_uniform(static_cast<std::uint32_t>(alphabet.size()))]);
  }
  return text;
}

}  // namespace

PasswordHasher::PasswordHasher(PasswordCost cost) : cost_(cost) {
  // sodium_init returns 1 when the library is already running, so only a negative result is a
  // failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  if (cost_.ops < crypto_pwhash_OPSLIMIT_MIN || cost_.mem_kib * 1024 < crypto_pwhash_MEMLIMIT_MIN) {
    throw std::invalid_argument("password hash cost below the argon2id minimum");
  }
}

std::string PasswordHasher::hash(std::string_view password) const {
  std::array<char, crypto_pwhash_STRBYTES> out{};
  // The output string carries its own salt and cost, so verify needs no cost_ and older hashes
  // still match after the cost changes.
  if (crypto_pwhash_str_alg(out.data(), password.data(), password.size(), cost_.ops,
                            cost_.mem_kib * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("password hashing ran out of memory");
  }
  return std::string(out.data());
}

bool PasswordHasher::verify(std::string_view hash, std::string_view password) const {
  // libsodium expects a NUL-terminated hash, which a string_view does not promise.
  const std::string stored(hash);
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

std::string new_secret_token() {
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // 32 bytes encode to 43 characters; the array also holds the terminating NUL.
  std::array<char, sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)> out{};
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return std::string(out.data());
}

std::string sha256_hex(std::string_view secret) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(secret.data()),
                     secret.size());
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(hex.data());
}

std::string random_password(std::size_t length) { return random_text(password_alphabet, length); }

// 32 possible characters in 8 places give 2^40 codes.
std::string new_short_code() { return random_text(code_alphabet, 8); }

std::string normalize_short_code(std::string_view code) {
  std::string normal = trim(code);
  for (char& c : normal) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return normal;
}

std::string random_label(std::size_t length) { return random_text(label_alphabet, length); }

}  // namespace zemko
