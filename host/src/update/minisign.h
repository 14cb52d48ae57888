#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "update/blake2b.h"
#include "update/result.h"

namespace zemko::update {

using KeyId = std::array<unsigned char, 8>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // signs the BLAKE2b-512 hash of the file instead of the file itself
  KeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};  // over signature + trusted comment
};

// Reads the text of a Minisign public-key file: comment line, then the key line.
Result<MinisignPublicKey> parse_public_key_file(std::string_view text);

// Reads the text of a Minisign signature file: comment, signature, trusted comment, global
// signature.
Result<MinisignSignature> parse_signature_file(std::string_view text);

// Key id as Minisign prints it (upper-case hexadecimal).
std::string key_id_text(const KeyId& key_id);

// Checks the key id, the signature over `data` and the signature over the trusted comment.
// `data_hash`, the BLAKE2b-512 of `data` when already known (taken as a download arrived), spares
// a prehashed signature a second pass over the data.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::string_view data, const std::optional<Blake2b512>& data_hash = {});

// Decodes standard base64, skipping line breaks; nullopt when the text is not base64.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace zemko::update
