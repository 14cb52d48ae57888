#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "update/blake2b.h"
#include "update/result.h"

namespace zemko::update {

// The first tab-separated field of a trusted comment that starts with "version:", without that
// prefix.
std::optional<std::string> signed_version_of(std::string_view trusted_comment);

// Proves the downloaded update: the configured key (base64 of the public-key file) signed `data`,
// and the trusted comment names `announced_version`. `data_hash` is the BLAKE2b-512 of `data` when
// it was taken as the download arrived.
Status verify_update_signature(std::string_view pubkey_base64, std::string_view signature_base64,
                               std::string_view data, std::string_view announced_version,
                               bool require_signed_version,
                               const std::optional<Blake2b512>& data_hash = {});

}  // namespace zemko::update
