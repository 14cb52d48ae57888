#pragma once

#include <filesystem>
#include <string>

#include "support/processes.h"

namespace zemko::update::testing {

// A Minisign key pair made with the minisign tool, unencrypted, in a directory of its own.
class SigningKey {
 public:
  SigningKey();

  // The `pubkey` setting: base64 of the public-key file.
  std::string pubkey_setting() const;

  // Signs `data` with the minisign tool; returns the manifest's `signature`: base64 of the .minisig
  // file.
  std::string sign(const std::string& data, const std::string& trusted_comment,
                   bool legacy = false) const;

 private:
  TempDir dir_;
};

std::string to_base64(const std::string& bytes);

// The trusted comment the release script writes: tab-separated fields with the version.
std::string trusted_comment_for(const std::string& version);

}  // namespace zemko::update::testing
