/*
 * Picks the data folder by trying environment variables in a fixed order; it only builds the path
 * and does not create the folder.
 */
#include "data_folder.h"

#include <cstdlib>

namespace zemko::gateway {

std::optional<std::filesystem::path> gateway_data_folder(const std::filesystem::path& executable,
                                                         const EnvironmentLookup& environment) {
  if (environment("VOSTEK_PORTABLE") == "1") {
    if (auto root = environment("VOSTEK_PORTABLE_ROOT"); root && !root->empty())
      return std::filesystem::path(*root) / "data";
    // Without this check an empty path would give "data", relative to the working directory.
    if (executable.empty()) return std::nullopt;
    return executable.parent_path() / "data";
  }
  if (auto xdg = environment("XDG_DATA_HOME"); xdg && !xdg->empty()) {
    return std::filesystem::path(*xdg) / "zemko-gateway";
  }
  if (auto home = environment("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share" / "zemko-gateway";
  }
  return std::nullopt;
}

std::optional<std::string> process_environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // Unset gives nothing, while set but empty gives an empty string.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace zemko::gateway
