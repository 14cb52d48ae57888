/*
 * Produces real keys and signatures by running the minisign tool on files in a temporary
 * directory, then encodes the resulting files as base64 with libsodium. The constructor creates
 * the key pair that later signing calls reuse.
 */
#include "support/signing.h"

#include <sodium.h>

namespace zemko::update::testing {

SigningKey::SigningKey() {
  // -W creates the key without a password, so the tool does not ask for one.
  run_tool({ZEMKO_TEST_MINISIGN, "-G", "-W", "-p", (dir_.path() / "key.pub").string(), "-s",
            (dir_.path() / "key.sec").string()});
}

std::string SigningKey::pubkey_setting() const {
  return to_base64(read_file(dir_.path() / "key.pub"));
}

std::string SigningKey::sign(const std::string& data, const std::string& trusted_comment,
                             bool legacy) const {
  // Both file names are fixed, so a later call overwrites them and calls on one key must not
  // overlap.
  const auto file = dir_.path() / "update.bin";
  const auto signature = dir_.path() / "update.bin.minisig";
  write_file(file, data);
  std::vector<std::string> argv{ZEMKO_TEST_MINISIGN,
                                "-S",
                                "-s",
                                (dir_.path() / "key.sec").string(),
                                "-m",
                                file.string(),
                                "-x",
                                signature.string(),
                                "-t",
                                trusted_comment};
  if (legacy) argv.push_back("-l");
  run_tool(argv);
  return to_base64(read_file(signature));
}

std::string to_base64(const std::string& bytes) {
  // Repeated calls are fine; a negative result means failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium unavailable");
  // Three bytes need four characters, so the length here is 5 and text ends up with 4.
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::string trusted_comment_for(const std::string& version) {
  return "timestamp:1700000000\tfile:zemko-client.deb\tversion:" + version;
}

}  // namespace zemko::update::testing
