#include "platform/handles.h"

#include <vector>

namespace zemko::platform {

bool Handles::release(std::uint64_t rid, std::uint64_t page) {
  auto found = entries_.find(rid);
  if (found == entries_.end() || found->second.page != page) return false;
  // Destroying the object may call back into the table (a menu dropping its items).
  auto value = std::move(found->second.value);
  entries_.erase(found);
  value.reset();
  return true;
}

void Handles::release_page(std::uint64_t page) {
  std::vector<std::shared_ptr<void>> dropped;
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    if (entry->second.page == page) {
      dropped.push_back(std::move(entry->second.value));
      entry = entries_.erase(entry);
    } else {
      ++entry;
    }
  }
}

std::size_t Handles::count(std::uint64_t page) const {
  std::size_t n = 0;
  for (const auto& [rid, entry] : entries_) n += entry.page == page ? 1 : 0;
  return n;
}

}  // namespace zemko::platform
