#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "update/result.h"
#include "update/semver.h"

namespace zemko::update {

// Where the update file for one target lives and its Minisign signature (base64 of the .minisig
// text).
struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct Manifest {
  Semver version;
  std::string notes;
  std::optional<std::string> pub_date;
  // Present: decides alone. Absent: `everywhere` holds the top-level url and signature.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> everywhere;
};

// Reads an update manifest; the failure text names the offending field.
Result<Manifest> read_manifest(const nlohmann::json& document);

}  // namespace zemko::update
