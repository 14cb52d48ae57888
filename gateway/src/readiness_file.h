#pragma once

#include <filesystem>
#include <string>

namespace zemko::gateway {

inline constexpr const char* kReadinessFileName = "gateway.json";

struct ReadinessRecord {
  long pid;
  std::string addr;
  std::string version;
};

// Writes `gateway.json` into `folder` (created when missing) through a temporary file and a
// rename, so a reader never sees a half-written file. Throws std::filesystem::filesystem_error.
void write_readiness_file(const std::filesystem::path& folder, const ReadinessRecord& record);

// Removes `gateway.json` from `folder` only when it still names process `pid`: a newer gateway
// may have replaced it meanwhile.
void remove_own_readiness_file(const std::filesystem::path& folder, long pid);

}  // namespace zemko::gateway
