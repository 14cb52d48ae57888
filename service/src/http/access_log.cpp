#include "http/access_log.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

namespace zemko::http {
namespace {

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

}  // namespace

void log_access(const AccessEntry& entry) {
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
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace zemko::http
