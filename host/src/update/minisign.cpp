/*
 * Reads Minisign key and signature texts into fixed-size structs and uses libsodium to check that
 * data was signed with a key. Both parsers split the text into lines, decode the base64 line,
 * check its exact size and only then slice it at fixed offsets. verify_minisign takes the parsed
 * structs and checks the key id, the signature over the data and the signature over the trusted
 * comment, stopping at the first mismatch.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace zemko::update {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The static local makes sodium_init run once, even with several threads arriving together.
// Functions here that call libsodium go through this first.
void ensure_sodium() {
  static const int initialised = sodium_init();
  (void)initialised;
}

// The returned views point into `text`, which must outlive them. Both "\n" and "\r\n" end a line,
// and a final break adds no empty line: "a\r\nb\n" gives "a" and "b". Empty lines in between are
// kept, so they shift the positions the parsers index.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return lines;
}

// Copies N bytes without looking at the size of `from`, so callers must have checked the decoded
// length beforehand.
template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& into, std::string_view from) {
  std::memcpy(into.data(), from.data(), N);
}

bool is_prefixed(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  ensure_sodium();
  // Four characters carry three bytes, and the extra 3 leaves room for an incomplete last group. A
  // 56-character key line gets 45 bytes of room for its 42 decoded bytes; the string is cut to the
  // real length afterwards.
  std::string decoded(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, libsodium can report success after stopping at a character
  // that is not base64. Comparing that pointer with the end of the text is what rejects such a
  // tail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                        text.data(), text.size(), "\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  decoded.resize(length);
  return decoded;
}

Result<MinisignPublicKey> parse_public_key_file(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() < 2 || !is_prefixed(lines[0], kUntrustedPrefix)) {
    return Failure{"the public key is not a Minisign public-key file"};
  }
  auto decoded = decode_base64(lines[1]);
  // The 42 bytes are a 2-byte algorithm mark, the 8-byte key id and the 32-byte key, which gives
  // the offsets 2 and 10 used below.
  if (!decoded || decoded->size() != 42 || decoded->substr(0, 2) != "Ed") {
    return Failure{"the public key line is not a Minisign Ed25519 key"};
  }
  MinisignPublicKey key;
  copy_bytes(key.key_id, decoded->substr(2, 8));
  copy_bytes(key.key, decoded->substr(10, 32));
  return key;
}

Result<MinisignSignature> parse_signature_file(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() < 4 || !is_prefixed(lines[0], kUntrustedPrefix) ||
      !is_prefixed(lines[2], kTrustedPrefix)) {
    return Failure{"the signature is not a Minisign signature file"};
  }
  auto decoded = decode_base64(lines[1]);
  // The 74 bytes are a 2-byte algorithm mark, the 8-byte key id and the 64-byte signature. "Ed"
  // means the file itself was signed, "ED" its hash; the letter case is the only difference.
  if (!decoded || decoded->size() != 74 ||
      (decoded->substr(0, 2) != "Ed" && decoded->substr(0, 2) != "ED")) {
    return Failure{"the signature line is not a Minisign Ed25519 signature"};
  }
  // The global signature is a bare 64 bytes, with no algorithm mark or key id in front.
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64)
    return Failure{"the global signature line of the signature is malformed"};
  MinisignSignature signature;
  signature.prehashed = decoded->substr(0, 2) == "ED";
  copy_bytes(signature.key_id, decoded->substr(2, 8));
  copy_bytes(signature.signature, decoded->substr(10, 64));
  // The prefix is cut off because the global signature covers only the text after it.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_bytes(signature.global_signature, *global);
  return signature;
}

std::string key_id_text(const KeyId& key_id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Minisign prints the id as a little-endian 64-bit number, without leading zeros.
  for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
    text += kHex[*byte >> 4];
    text += kHex[*byte & 0x0f];
  }
  // Cuts the leading zeros of the 16 digits but keeps the last one. An id of bytes 01 02 followed
  // by six zeros gives "0000000000000201" and then "201"; for an all-zero id the search finds
  // nothing, min picks 15 and "0" remains.
  return text.substr(std::min(text.find_first_not_of('0'), text.size() - 1));
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::string_view data, const std::optional<Blake2b512>& data_hash) {
  ensure_sodium();
  // Comparing the ids first lets the message name both keys, where a failed signature check could
  // only say that something does not match.
  if (signature.key_id != key.key_id) {
    return Failure{"the update was signed with key " + key_id_text(signature.key_id) +
                   ", not with the configured public key " + key_id_text(key.key_id)};
  }
  // Declared outside the branch because `message` may point into it until the verification below
  // is done.
  Blake2b512 hash{};
  auto message = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t message_length = data.size();
  if (signature.prehashed) {
    // A hash passed in replaces the hashing, so it must have been taken over exactly these bytes.
    // For a signature that is not prehashed it goes unused and `data` itself is verified.
    hash = data_hash ? *data_hash : blake2b512(data);
    message = hash.data();
    message_length = hash.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_length,
                                  key.key.data()) != 0) {
    return Failure{"the signature does not match the downloaded update"};
  }
  // The global signature covers the 64 raw signature bytes followed by the comment, which ties the
  // comment to this one signature. The explicit length keeps zero bytes inside the signature from
  // ending the string early.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0) {
    return Failure{"the trusted comment of the signature does not verify"};
  }
  return success();
}

}  // namespace zemko::update
