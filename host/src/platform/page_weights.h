#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

namespace zemko::platform {

// What a document's objects take beyond their handle numbers: image pixels outweigh their number,
// and a menu keeps the items whose numbers were released.
struct Weight {
  std::size_t bytes = 0;
  std::size_t menu_entries = 0;
};

// A weight counted against its document for as long as the object holding it lives.
class Charge {
 public:
  Charge() = default;
  Charge(std::shared_ptr<Weight> held, Weight weight) : held_(std::move(held)), weight_(weight) {}
  Charge(Charge&&) = default;
  Charge& operator=(Charge&& other) noexcept;
  ~Charge() { give_back(); }

 private:
  void give_back();

  std::shared_ptr<Weight> held_;
  Weight weight_;
};

// The weight each document holds, bounded per document.
class PageWeights {
 public:
  // 32 images of the largest size; every menu entry a page of ours shows, many times over.
  static constexpr std::size_t kMaxBytes = 128 * 1024 * 1024;
  static constexpr std::size_t kMaxMenuEntries = 4096;

  // Throws a CommandError when `page` would hold more than a bound.
  Charge charge(std::uint64_t page, Weight weight);
  Weight held(std::uint64_t page) const;
  // The document is gone; objects that outlive it still give their weight back.
  void forget(std::uint64_t page) { pages_.erase(page); }

 private:
  std::map<std::uint64_t, std::shared_ptr<Weight>> pages_;
};

}  // namespace zemko::platform
