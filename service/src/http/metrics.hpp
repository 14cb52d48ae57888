#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace zemko::http {

// The method as a label: one of the methods the service knows, else "other", so that a client
// cannot grow the label set.
std::string_view method_label(std::string_view method);

// Requests by method, route pattern and status class, with latency histograms; rendered with the
// figures of metrics/figures.hpp and the process's own in the Prometheus text format.
class RequestMetrics {
 public:
  // Upper bounds of the latency buckets, in seconds.
  static constexpr std::array<double, 11> bounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                    0.1,   0.25,   0.5,   1.0,  2.5};

  void record(std::string_view method, std::string_view route, unsigned status,
              std::chrono::microseconds duration);
  std::string render(std::int64_t in_flight) const;

 private:
  struct Series {
    std::array<std::uint64_t, 5> by_class{};  // 1xx .. 5xx
    std::array<std::uint64_t, bounds.size()> buckets{};
    std::uint64_t count = 0;
    double seconds = 0;
  };

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Series> series_;  // (method, route)
};

}  // namespace zemko::http
