#pragma once

#include <cstdint>
#include <filesystem>

#include "domain/secret_box.hpp"
#include "store/credential_store.hpp"

namespace zemko {

// The master keys of `file`, checked against the database: a missing file is created (mode
// 0600) only while the database knows no key; a key file the database does not know, or one
// that lacks a key some secret is sealed with, is refused with std::runtime_error, so that an
// instance never seals secrets under a key the others lack.
KeyRing open_master_keys(const std::filesystem::path& file, CredentialStore& store);

// Replaces the master key: adds a new key to the file, re-seals every secret with it, then drops
// the old key. Every step is kept on disk or in the database as it is taken, so a run that was
// interrupted, even by SIGKILL, finishes when run again. Answers how many secrets it re-sealed.
std::int64_t rotate_master_key(const std::filesystem::path& file, CredentialStore& store);

}  // namespace zemko
