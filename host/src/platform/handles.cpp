/*
 * Removes handles singly or by page, keeping the entry map and the per-page counts in step.
 * Objects are destroyed after both maps are updated, so destructors may use the table.
 */
#include "platform/handles.h"

#include <vector>

namespace zemko::platform {

bool Handles::release(std::uint64_t rid, std::uint64_t page) {
  auto found = entries_.find(rid);
  // An unknown number and another page's number get the same answer.
  if (found == entries_.end() || found->second.page != page) return false;
  // Destroying the object may call back into the table (a menu dropping its items).
  auto value = std::move(found->second.value);
  entries_.erase(found);
  if (--held_[page] == 0) held_.erase(page);
  value.reset();
  return true;
}

void Handles::release_page(std::uint64_t page) {
  // Holds the objects until the function returns, after the loop and the count update.
  std::vector<std::shared_ptr<void>> dropped;
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    if (entry->second.page == page) {
      dropped.push_back(std::move(entry->second.value));
      entry = entries_.erase(entry);
    } else {
      ++entry;
    }
  }
  held_.erase(page);
}

std::size_t Handles::count(std::uint64_t page) const {
  auto found = held_.find(page);
  return found == held_.end() ? 0 : found->second;
}

}  // namespace zemko::platform
