#include "update/platform.h"

namespace zemko::update {
namespace {

constexpr const char* kOs =
#if defined(_WIN32)
    "windows";
#elif defined(__APPLE__)
    "darwin";
#else
    "linux";
#endif

constexpr const char* kArch =
#if defined(__x86_64__) || defined(_M_X64)
    "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
    "x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
    "aarch64";
#elif defined(__arm__) || defined(_M_ARM)
        "arm";
#else
        "unknown";
#endif

// The packaging recorded for this build: Windows builds ship the NSIS installer, Linux builds a
// Debian package.
constexpr const char* kBundleType =
#if defined(_WIN32)
    "nsis";
#elif defined(__linux__)
    "deb";
#else
    "unknown";
#endif

}  // namespace

Platform current_platform() { return {kOs, kArch, kBundleType}; }

std::vector<std::string> target_keys(const Platform& platform) {
  const std::string base = platform.os + '-' + platform.arch;
  if (platform.bundle_type == "unknown") return {base};
  return {base + '-' + platform.bundle_type, base};
}

}  // namespace zemko::update
