#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemko::update {

// A semantic version: major.minor.patch with optional pre-release and build identifiers.
struct Semver {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  bool operator==(const Semver&) const = default;
};

// Removes every leading "v", as published versions are often written "v1.2.3".
std::string_view strip_leading_v(std::string_view text);

// Strict parse; nullopt when the text is not a semantic version.
std::optional<Semver> parse_semver(std::string_view text);

std::string to_string(const Semver& version);

// Release above its pre-releases; build metadata takes part, a version without one ranking lowest.
std::strong_ordering compare(const Semver& a, const Semver& b);

}  // namespace zemko::update
