/*
 * A background thread prunes in rounds until a stop is requested. Both waits take the stop token,
 * so destruction cuts them short, and the mutex guards no data but only serves those waits.
 */
#include "event_retention.hpp"

#include <cstdio>
#include <exception>

#include "domain/clock.hpp"

namespace zemko {
namespace {

constexpr std::int64_t batch = 1000;
constexpr auto between_batches = std::chrono::milliseconds(50);
constexpr auto interval = std::chrono::hours(1);

}  // namespace

// thread_ is declared last, so the mutex and condition variable that run uses exist before the
// thread starts.
EventRetention::EventRetention(Store& store, std::chrono::seconds keep)
    : store_(store), keep_(keep), thread_([this](std::stop_token stop) { run(stop); }) {}

EventRetention::~EventRetention() {
  thread_.request_stop();
  wake_.notify_all();
}

void EventRetention::prune_all(std::stop_token stop) {
  const std::int64_t cutoff = unix_now() - keep_.count();
  // Counts of 1000, 1000 and 500 end the round after three calls, all with the same cutoff.
  while (!stop.stop_requested() && store_.prune_events(cutoff, batch) == batch) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, stop, between_batches, [] { return false; });
  }
}

void EventRetention::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    try {
      prune_all(stop);
    } catch (const std::exception& error) {
      // The database may be away for a while: the next round tries again.
      std::fprintf(stderr, "zemko-service: pruning old events failed: %s\n", error.what());
    }
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, stop, interval, [] { return false; });
  }
}

}  // namespace zemko
