#pragma once

#include <atomic>
#include <cstdint>

namespace zemko::metrics {

// Figures counted beside the requests (connections, database pool, password work, sign-in
// throttling) and read by the metrics endpoint. Process-wide, like the pool and the hashing threads
// they count.
struct Figures {
  std::atomic<std::int64_t> connections_open{0};
  std::atomic<std::uint64_t> connections_refused{0};
  std::atomic<std::int64_t> db_connections_in_use{0};
  std::atomic<std::int64_t> db_waiting{0};
  std::atomic<std::uint64_t> db_transaction_retries{0};
  std::atomic<std::uint64_t> sign_in_throttled{0};
  std::atomic<std::int64_t> password_hashes_running{0};
  std::atomic<std::uint64_t> password_hashes_refused{0};
  std::atomic<std::uint64_t> relay_calls_unmetered{0};
};

inline Figures& figures() {
  static Figures all;
  return all;
}

// Raises a gauge for as long as it lives.
class Raised {
 public:
  explicit Raised(std::atomic<std::int64_t>& gauge) : gauge_(gauge) { ++gauge_; }
  ~Raised() { --gauge_; }
  Raised(const Raised&) = delete;
  Raised& operator=(const Raised&) = delete;

 private:
  std::atomic<std::int64_t>& gauge_;
};

}  // namespace zemko::metrics
