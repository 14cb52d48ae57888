/*
 * Walks the keys in the caller's order and pairs the first one served with its download entry. A
 * manifest without a platform map serves its single entry under the first key, whatever that key
 * is.
 */
#include "update/target_selection.h"

namespace zemko::update {
namespace {

std::string missing_targets_text(const std::vector<std::string>& keys) {
  if (keys.size() == 1) {
    return "the platform `" + keys.front() + "` was not found in the response `platforms` object";
  }
  std::string joined;
  for (const auto& key : keys) joined += (joined.empty() ? "" : ", ") + key;
  return "None of the fallback platforms `" + joined +
         "` were found in the response `platforms` object";
}

}  // namespace

Result<Target> select_target(const Manifest& manifest, const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    // Must be tested before `platforms` is dereferenced: read_manifest fills only one of the two,
    // so the map is absent whenever `everywhere` is set.
    if (manifest.everywhere) return Target{key, *manifest.everywhere};
    if (auto found = manifest.platforms->find(key); found != manifest.platforms->end()) {
      return Target{key, found->second};
    }
  }
  return Failure{missing_targets_text(keys)};
}

}  // namespace zemko::update
