#pragma once

#include <string>
#include <vector>

#include "update/manifest.h"
#include "update/result.h"

namespace zemko::update {

struct Target {
  std::string key;
  PlatformEntry entry;
};

// The first of `keys` (tried in order) that the manifest serves; the failure names every key tried.
Result<Target> select_target(const Manifest& manifest, const std::vector<std::string>& keys);

}  // namespace zemko::update
