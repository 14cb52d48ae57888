#include "update/received_body.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace zemko::update {
namespace {

// An announced length is the server's word; beyond this the buffer grows as bytes really arrive.
constexpr std::uint64_t kLargestReservation = 1ULL << 30;
constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;

// Filling a large fresh buffer costs one page fault per 4 KiB, which took three times as long as
// the copying itself; huge pages take one per 2 MiB. Only advice: without them nothing changes.
void prefer_huge_pages(char* data, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace

ReceivedBody::ReceivedBody(bool hash) {
  if (hash) hash_.emplace();
}

void ReceivedBody::expect(std::uint64_t length) {
  text_.reserve(static_cast<std::size_t>(std::min(length, kLargestReservation)));
  prefer_huge_pages(text_.data(), text_.capacity());
}

void ReceivedBody::append(std::string_view chunk) {
  text_.append(chunk);
  if (hash_) hash_->update(chunk);
}

std::optional<Blake2b512> ReceivedBody::finish_hash() {
  if (!hash_) return std::nullopt;
  return hash_->finish();
}

}  // namespace zemko::update
