#include "http/access_log.hpp"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace zemko::http {
namespace {

// How long the writer gathers lines before it writes them, and how much may wait: a stalled
// output makes the network threads wait at this size rather than grow the memory without end.
constexpr auto batch_window = std::chrono::milliseconds(20);
constexpr std::size_t pending_limit = 1024 * 1024;

// UTC with milliseconds, e.g. 2024-05-01T12:00:00.123Z.
std::string timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[40];
  const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(stamp + length, sizeof stamp - length, ".%03dZ", static_cast<int>(millis));
  return stamp;
}

std::string line_of(const AccessEntry& entry) {
  const nlohmann::json line = {
      {"time", timestamp()},
      {"request_id", entry.request_id},
      {"client", entry.client},
      {"method", entry.method},
      {"route", entry.route},
      {"status", entry.status},
      {"duration_ms", static_cast<double>(entry.duration.count()) / 1000.0},
      {"bytes", entry.bytes},
  };
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

AccessLog::AccessLog() : writer_([this] { write_batches(); }) {}

AccessLog::~AccessLog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_writer_.notify_one();
  writer_.join();
}

void AccessLog::record(const AccessEntry& entry) {
  const std::string line = line_of(entry);
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] { return pending_.size() < pending_limit; });
  const bool first = pending_.empty();
  pending_ += line;
  lock.unlock();
  // Only the first line of a batch wakes the writer; the others ride along.
  if (first) wake_writer_.notify_one();
}

void AccessLog::write_batches() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_writer_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return;
    wake_writer_.wait_for(lock, batch_window, [this] { return stopping_; });
    std::string batch;
    batch.swap(pending_);
    lock.unlock();
    room_.notify_all();
    std::fwrite(batch.data(), 1, batch.size(), stdout);
    std::fflush(stdout);
    lock.lock();
  }
}

}  // namespace zemko::http
