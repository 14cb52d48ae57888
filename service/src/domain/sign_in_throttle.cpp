/*
 * Turns repeated failures into lock times and holds no state: after_failure builds each record
 * from the one before it, and forgotten_at reads such a record to tell when it stops mattering.
 */
#include "domain/sign_in_throttle.hpp"

#include <algorithm>

namespace zemko {
namespace {

constexpr std::int64_t free_failures = 5;
constexpr std::int64_t window_seconds = 15 * 60;
constexpr std::int64_t first_lock_seconds = 30;
constexpr std::int64_t max_lock_seconds = 15 * 60;

}  // namespace

SignInFailures after_failure(const std::optional<SignInFailures>& previous, std::int64_t now) {
  const bool recent = previous && now - previous->last_failure_at < window_seconds;
  SignInFailures next;
  next.failures = recent ? previous->failures + 1 : 1;
  next.last_failure_at = now;
  if (next.failures >= free_failures) {
    // The fifth failure locks for 30 << 0 = 30 s, the sixth for 60, and the tenth's 960 is cut to
    // 900. Capping the shift at 10 keeps it defined however high the count climbs.
    const std::int64_t doublings = std::min<std::int64_t>(next.failures - free_failures, 10);
    next.locked_until = now + std::min(first_lock_seconds << doublings, max_lock_seconds);
  }
  return next;
}

std::int64_t forgotten_at(const SignInFailures& record) {
  return std::max(record.locked_until, record.last_failure_at + window_seconds);
}

std::string throttle_scope(bool signed_in_before, const std::string& client) {
  return signed_in_before ? client : std::string(strangers_scope);
}

}  // namespace zemko
