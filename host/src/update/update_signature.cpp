/*
 * Decides whether downloaded bytes may be accepted as the announced update. The public key and the
 * signature arrive as base64 of whole minisign text files, and both are decoded and parsed before
 * the signature is checked over the data. Only then is the trusted comment searched for the
 * version it names, which must match the announced one. The first step that fails returns its own
 * message, and nothing is kept between calls.
 */
#include "update/update_signature.h"

#include "update/minisign.h"
#include "update/semver.h"

namespace zemko::update {
namespace {

// Semantic versions must agree in every part; anything else must be the same text.
bool same_version(std::string_view signed_version, std::string_view announced) {
  signed_version = strip_leading_v(signed_version);
  announced = strip_leading_v(announced);
  auto a = parse_semver(signed_version);
  auto b = parse_semver(announced);
  if (a && b) return *a == *b;
  return signed_version == announced;
}

Status check_signed_version(std::string_view trusted_comment, std::string_view announced,
                            bool required) {
  auto signed_version = signed_version_of(trusted_comment);
  // With `required` false a missing version field passes, but a field that is present is still
  // compared below, so a mismatch fails either way.
  if (!signed_version) {
    if (!required) return success();
    return Failure{
        "The update signature does not specify the version it was signed for, which "
        "`requireSignedVersion` "
        "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`."};
  }
  if (!same_version(*signed_version, announced)) {
    return Failure{"The update was signed for version " + *signed_version +
                   " but the update endpoint announced version " + std::string(announced) +
                   ". The endpoint response may have been tampered with to force installing a "
                   "different release."};
  }
  return success();
}

}  // namespace

// Tests one tab-separated field per pass: "file:a\tversion:1.2.0" fails on "file:a", drops it with
// its tab and returns "1.2.0". A bare "version:" gives an empty string, not nullopt.
std::optional<std::string> signed_version_of(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  while (true) {
    auto tab = trusted_comment.find('\t');
    // Without a further tab `tab` is npos and substr takes the whole rest, so the last field is
    // tested before the loop gives up.
    auto field = trusted_comment.substr(0, tab);
    if (field.substr(0, kField.size()) == kField) return std::string(field.substr(kField.size()));
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

Status verify_update_signature(std::string_view pubkey_base64, std::string_view signature_base64,
                               std::string_view data, std::string_view announced_version,
                               bool require_signed_version,
                               const std::optional<Blake2b512>& data_hash) {
  auto key_text = decode_base64(pubkey_base64);
  if (!key_text) return Failure{"the configured update public key cannot be decoded as base64"};
  auto key = parse_public_key_file(*key_text);
  if (!key.ok()) return Failure{key.error()};
  auto signature_text = decode_base64(signature_base64);
  if (!signature_text) {
    return Failure{
        "The signature `" + std::string(signature_base64) +
        "` cannot be decoded as base64. It must be the text of the signature file (.minisig) "
        "produced when the update was packaged, encoded as base64."};
  }
  auto signature = parse_signature_file(*signature_text);
  if (!signature.ok()) return Failure{signature.error()};
  // Must come before the version check: until this succeeds, the trusted comment is unproven text.
  if (auto verified = verify_minisign(key.value(), signature.value(), data, data_hash);
      !verified.ok())
    return verified;
  return check_signed_version(signature.value().trusted_comment, announced_version,
                              require_signed_version);
}

}  // namespace zemko::update
