#include "update/received_body.h"

#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace zemko::update {
namespace {

// An announced length is the server's word; beyond this the buffer grows as bytes really arrive.
constexpr std::uint64_t kLargestReservation = 1ULL << 30;
constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;
// Bytes handed to the hashing thread at a time: few enough wake-ups, and little left to hash
// once the last byte is in.
constexpr std::size_t kHandOver = 256 * 1024;

// Filling a large fresh buffer costs one page fault per 4 KiB, which took three times as long as
// the copying itself; huge pages take one per 2 MiB. Only advice: without them nothing changes.
void prefer_huge_pages(char* data, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace

// BLAKE2b-512 over stretches of memory handed over in order, computed on a thread of its own when
// one can be started (else at once, on the caller's). A stretch must stay in place until `wait`
// has returned.
class BackgroundHash {
 public:
  BackgroundHash() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // Without a thread of its own the hash is taken as the stretches are handed over.
    }
  }

  ~BackgroundHash() {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void hand_over(std::string_view stretch) {
    if (stretch.empty()) return;
    if (!thread_.joinable()) return stream_.update(stretch);
    {
      std::lock_guard guard(lock_);
      waiting_.push_back(stretch);
    }
    changed_.notify_all();
  }

  // Returns once every stretch handed over is hashed.
  void wait() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return waiting_.empty() && !hashing_; });
  }

  Blake2b512 finish() {
    wait();
    return stream_.finish();
  }

 private:
  void run() {
    std::unique_lock guard(lock_);
    while (true) {
      changed_.wait(guard, [this] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      const std::string_view stretch = waiting_.front();
      waiting_.pop_front();
      hashing_ = true;
      guard.unlock();
      stream_.update(stretch);
      guard.lock();
      hashing_ = false;
      changed_.notify_all();
    }
  }

  Blake2bStream stream_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::string_view> waiting_;
  bool hashing_ = false;
  bool stopping_ = false;
  std::thread thread_;  // joined by the destructor, before the rest goes
};

ReceivedBody::ReceivedBody(bool hash) {
  if (hash) hash_ = std::make_unique<BackgroundHash>();
}

ReceivedBody::ReceivedBody(ReceivedBody&&) noexcept = default;
ReceivedBody::~ReceivedBody() = default;

void ReceivedBody::expect(std::uint64_t length) {
  settle_hash();
  text_.reserve(static_cast<std::size_t>(std::min(length, kLargestReservation)));
  prefer_huge_pages(text_.data(), text_.capacity());
}

void ReceivedBody::append(std::string_view chunk) {
  if (text_.size() + chunk.size() > text_.capacity()) settle_hash();
  text_.append(chunk);
  if (text_.size() - handed_over_ >= kHandOver) hand_over_received();
}

ReceivedBody::Whole ReceivedBody::finish() {
  if (!hash_) return {std::move(text_), std::nullopt};
  hand_over_received();
  const Blake2b512 hash = hash_->finish();
  return {std::move(text_), hash};
}

void ReceivedBody::settle_hash() {
  hand_over_received();
  if (hash_) hash_->wait();
}

void ReceivedBody::hand_over_received() {
  if (hash_) hash_->hand_over(std::string_view(text_).substr(handed_over_));
  handed_over_ = text_.size();
}

}  // namespace zemko::update
