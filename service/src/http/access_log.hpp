#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zemko::http {

// What the access log says about one answered request. The route is the pattern that answered
// (never the path, which can carry ids); queries, headers and bodies are never logged, since
// they can carry tokens and passwords.
struct AccessEntry {
  std::string_view request_id;
  std::string_view client;
  std::string_view method;
  std::string_view route;
  unsigned status = 0;
  std::chrono::microseconds duration{0};
  std::size_t bytes = 0;
};

// One JSON object per line on standard output. The network threads only append the lines to
// memory; a thread of its own writes them in batches, so that a busy server pays one write per
// batch and no answer waits for the log. A line reaches the output within a batch window, and
// whatever is pending when the log is destroyed is written then.
class AccessLog {
 public:
  AccessLog();
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  void record(const AccessEntry& entry);

 private:
  void write_batches();

  std::mutex mutex_;
  std::condition_variable wake_writer_;
  std::condition_variable room_;
  std::string pending_;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace zemko::http
