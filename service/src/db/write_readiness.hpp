#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "db/storage_fault.hpp"

namespace zemko::db {

// Whether the database takes writes, as far as the service knows without writing to find out: a
// write refused for a lasting reason (a StorageFault) makes it "not ready" until a write check
// succeeds. While it is not ready a check falls due at most once per `recheck`, so that probes
// do not write each time, and an instance that gets no writes (say, out of a load balancer's
// rotation) still learns when the fault is gone. Changes of state are reported on standard error.
class WriteReadiness {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration recheck = std::chrono::seconds(5);

  bool ready() const;
  void refused(const StorageFault& fault);
  void taken();
  // Whether a write check is due now; when it is, the next one falls due `recheck` later.
  bool claim_check();

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> fault_;
  Clock::time_point last_attempt_;
};

}  // namespace zemko::db
