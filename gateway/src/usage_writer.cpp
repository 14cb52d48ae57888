/*
 * Moves usage records from their callers to the spool through a queue that mutex_ guards. keep()
 * adds an entry and wakes run(), which swaps the whole queue out and calls write() with the mutex
 * free. The destructor sets stopping_ and joins once the queue is drained.
 */
#include "usage_writer.h"

#include <iostream>

#include "usage_spool/signed_in_user.h"

namespace zemko::gateway {

UsageWriter::UsageWriter(usage_spool::Spool& spool) : spool_(spool), thread_([this] { run(); }) {}

UsageWriter::~UsageWriter() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  queued_.notify_one();
  thread_.join();
}

void UsageWriter::keep(usage_spool::UsageRecord record, Kept kept) {
  {
    std::lock_guard guard(mutex_);
    queue_.emplace_back(std::move(record), std::move(kept));
  }
  queued_.notify_one();
}

void UsageWriter::run() {
  for (;;) {
    Queue group;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Tests the queue, not stopping_, so entries queued before the stop are still written; the
      // pass after that ends the thread.
      if (queue_.empty()) return;
      group.swap(queue_);
    }
    write(group);
  }
}

void UsageWriter::write(Queue& group) {
  auto user = usage_spool::read_signed_in_user(spool_.folder());
  std::vector<usage_spool::UsageRecord> records;
  records.reserve(group.size());
  for (auto& [record, kept] : group) {
    if (!user) {
      std::cerr << "zemko-gateway: usage not kept: nobody is signed in" << std::endl;
      continue;
    }
    record.user = *user;
    records.push_back(record);
  }
  try {
    spool_.append(records);
  } catch (const std::exception& error) {
    for (const auto& record : records) {
      std::cerr << "zemko-gateway: usage record " << record.id << " lost: " << error.what()
                << std::endl;
    }
  }
  // Runs after a failed append too, and for the entries skipped above.
  for (auto& [record, kept] : group) kept();
}

}  // namespace zemko::gateway
