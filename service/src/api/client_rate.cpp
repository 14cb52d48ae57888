/*
 * Limits requests with a single time per client key: each accepted request pushes it one interval
 * further, and its distance from now tells how much of the burst is spent.
 */
#include "api/client_rate.hpp"

#include <algorithm>

#include "api/client_key.hpp"
#include "domain/failure.hpp"

namespace zemko::api {
namespace {

constexpr std::size_t forget_above = 4096;

}  // namespace

void ClientRate::take(const std::string& client) {
  const std::string key = client_key(client);
  const std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  if (rested_at_.size() > forget_above) forget_rested(now);
  const Clock::time_point rested = std::max(rested_at_[key], now);
  const Clock::duration spent = rested - now;
  // With a burst of 20 and two seconds between, this is 38 seconds: the 20th request at once
  // passes, the 21st finds 40 spent and is told to wait 2.
  const Clock::duration allowance = interval_ * (burst_ - 1);
  if (spent > allowance) {
    const auto wait = std::chrono::ceil<std::chrono::seconds>(spent - allowance);
    throw Failure("rate_limited", std::max<std::int64_t>(1, wait.count()));
  }
  // Skipped on refusal, so refused requests do not lengthen the wait.
  rested_at_[key] = rested + interval_;
}

void ClientRate::forget_rested(Clock::time_point now) {
  std::erase_if(rested_at_, [now](const auto& entry) { return entry.second <= now; });
}

}  // namespace zemko::api
