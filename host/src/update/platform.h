#pragma once

#include <string>
#include <vector>

namespace zemko::update {

// What this executable is: names used in URL variables and in the manifest's target keys.
struct Platform {
  std::string os;           // "linux", "darwin", "windows"
  std::string arch;         // "x86", "x86_64", "arm", "aarch64"
  std::string bundle_type;  // "appimage", "deb", "rpm", "msi", "nsis", or "unknown"
};

Platform current_platform();

// "os-arch-kind" then "os-arch"; only the latter when the installer kind is unknown.
std::vector<std::string> target_keys(const Platform& platform);

}  // namespace zemko::update
