/*
 * Counts image bytes and menu entries per page in a shared counter: charge adds to it and hands
 * out a Charge, whose destruction or replacement subtracts the same amount again.
 */
#include "platform/page_weights.h"

#include <string>

#include "platform/arguments.h"

namespace zemko::platform {

Charge& Charge::operator=(Charge&& other) noexcept {
  if (this != &other) {
    give_back();
    // The moved-from charge is left with a null `held_`, so its destructor subtracts nothing.
    held_ = std::move(other.held_);
    weight_ = other.weight_;
  }
  return *this;
}

void Charge::give_back() {
  if (!held_) return;
  held_->bytes -= weight_.bytes;
  held_->menu_entries -= weight_.menu_entries;
  held_.reset();
}

Charge PageWeights::charge(std::uint64_t page, Weight weight) {
  auto& held = pages_[page];
  if (!held) held = std::make_shared<Weight>();
  if (held->bytes + weight.bytes > kMaxBytes) {
    throw CommandError("this page holds " + std::to_string(held->bytes / (1024 * 1024)) +
                       " MiB of images, at most " + std::to_string(kMaxBytes / (1024 * 1024)) +
                       " MiB; release some first");
  }
  if (held->menu_entries + weight.menu_entries > kMaxMenuEntries) {
    throw CommandError("this page holds " + std::to_string(held->menu_entries) +
                       " menu entries, at most " + std::to_string(kMaxMenuEntries) +
                       "; release some first");
  }
  // Both bounds are checked before either count changes, so a refused charge leaves the counts as
  // they were.
  held->bytes += weight.bytes;
  held->menu_entries += weight.menu_entries;
  return Charge(held, weight);
}

Weight PageWeights::held(std::uint64_t page) const {
  auto found = pages_.find(page);
  return found == pages_.end() ? Weight{} : *found->second;
}

}  // namespace zemko::platform
