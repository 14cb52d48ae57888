#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace zemko::api {

// Requests per client address (IPv6 per /64, see client_key): a burst of `burst` at once, then one
// more every `interval`; the rest are refused with Failure("rate_limited") naming when to retry.
// Addresses back at a full burst are forgotten, so the table stays small.
class ClientRate {
 public:
  using Clock = std::chrono::steady_clock;

  ClientRate(unsigned burst, Clock::duration interval) : burst_(burst), interval_(interval) {}
  ClientRate(const ClientRate&) = delete;
  ClientRate& operator=(const ClientRate&) = delete;

  // Counts one request of `client`, or throws when its burst is spent.
  void take(const std::string& client);

 private:
  void forget_rested(Clock::time_point now);

  const unsigned burst_;
  const Clock::duration interval_;
  std::mutex mutex_;
  // Per address, when its burst is whole again.
  std::map<std::string, Clock::time_point> rested_at_;
};

}  // namespace zemko::api
