#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "store/store.hpp"

namespace zemko {

// Deletes the events older than the retention in the background: at start and then every
// interval, in bounded batches with a pause between them, so that a large backlog never holds
// the database for long.
class EventRetention {
 public:
  EventRetention(Store& store, std::chrono::seconds keep);
  ~EventRetention();
  EventRetention(const EventRetention&) = delete;
  EventRetention& operator=(const EventRetention&) = delete;

 private:
  void run(std::stop_token stop);
  void prune_all(std::stop_token stop);

  Store& store_;
  std::chrono::seconds keep_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

}  // namespace zemko
