#include "relay/usage_recorder.hpp"

#include <utility>

namespace zemko::relay {

void UsageRecorder::write(UsageReport report, boost::asio::any_io_executor workers,
                          Written written) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(Waiting{std::move(report), std::move(written)});
    if (writing_) return;
    writing_ = true;
  }
  boost::asio::post(workers, [this] { write_groups(); });
}

// Writes groups until none is waiting; only one worker at a time runs this.
void UsageRecorder::write_groups() {
  for (;;) {
    std::vector<Waiting> group;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        writing_ = false;
        return;
      }
      group.swap(waiting_);
    }
    write_group(group);
  }
}

void UsageRecorder::write_group(std::vector<Waiting>& group) {
  std::vector<UsageReport> reports;
  reports.reserve(group.size());
  for (const Waiting& waiting : group) reports.push_back(waiting.report);
  try {
    store_.report_usage_together(reports);
    for (Waiting& waiting : group) waiting.written(nullptr);
    return;
  } catch (...) {
    if (group.size() == 1) {
      group.front().written(std::current_exception());
      return;
    }
  }
  // One report the database refuses must not cost the others theirs: each on its own.
  for (Waiting& waiting : group) {
    try {
      store_.report_usage(waiting.report);
      waiting.written(nullptr);
    } catch (...) {
      waiting.written(std::current_exception());
    }
  }
}

}  // namespace zemko::relay
