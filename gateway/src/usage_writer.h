#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "usage_spool/spool.h"

namespace zemko::gateway {

// Keeps the records of metered calls on a thread of its own, so no answer waits for the disk
// while it is relayed. Whatever queued up during one write goes into the next one: one append
// and one disk sync for the whole group. Each record is stamped with the user signed in when it
// is written; usage made while nobody is signed in belongs to no one and is not kept.
class UsageWriter {
 public:
  using Kept = std::function<void()>;

  explicit UsageWriter(usage_spool::Spool& spool);
  // Writes what is still queued, then stops.
  ~UsageWriter();
  UsageWriter(const UsageWriter&) = delete;
  UsageWriter& operator=(const UsageWriter&) = delete;

  // `kept` runs on the writer's thread once the record is on disk (or was not kept).
  void keep(usage_spool::UsageRecord record, Kept kept);

 private:
  using Queue = std::vector<std::pair<usage_spool::UsageRecord, Kept>>;

  void run();
  void write(Queue& group);

  usage_spool::Spool& spool_;
  std::mutex mutex_;
  std::condition_variable queued_;
  Queue queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace zemko::gateway
