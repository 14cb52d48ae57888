/*
 * Remembers the last lasting refusal under one mutex: while one is held the database counts as not
 * ready, a successful write clears it, and the time of the last attempt spaces the checks.
 */
#include "db/write_readiness.hpp"

#include <cstdio>

namespace zemko::db {

bool WriteReadiness::ready() const {
  std::lock_guard lock(mutex_);
  return !fault_;
}

void WriteReadiness::refused(const StorageFault& fault) {
  std::lock_guard lock(mutex_);
  last_attempt_ = Clock::now();
  // The same reason again only pushes the next check back, so it is logged once; a different
  // reason is logged anew.
  if (fault_ == fault.what()) return;
  fault_ = fault.what();
  std::fprintf(stderr,
               "zemko-service: the database refuses writes: %s (%s); /readyz answers 503 until a "
               "write succeeds again\n",
               fault.what(), fault.remedy().c_str());
  std::fflush(stderr);
}

void WriteReadiness::taken() {
  std::lock_guard lock(mutex_);
  if (!fault_) return;
  fault_.reset();
  std::fputs("zemko-service: the database takes writes again\n", stderr);
  std::fflush(stderr);
}

bool WriteReadiness::claim_check() {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  if (!fault_ || now - last_attempt_ < recheck) return false;
  last_attempt_ = now;
  return true;
}

}  // namespace zemko::db
