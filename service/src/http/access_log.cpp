#include "http/access_log.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace zemko::http {

void log_access(std::string_view peer, std::string_view method, std::string_view path,
                unsigned status, std::chrono::microseconds duration) {
  static std::mutex mutex;
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::lock_guard lock(mutex);
  std::fprintf(stdout, "%s %.*s %.*s %.*s %u %lldus\n", stamp, static_cast<int>(peer.size()),
               peer.data(), static_cast<int>(method.size()), method.data(),
               static_cast<int>(path.size()), path.data(), status,
               static_cast<long long>(duration.count()));
  std::fflush(stdout);
}

}  // namespace zemko::http
