#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/descriptor.h"

namespace zemko::gateway {

// The last lines the gateways wrote on their standard error, oldest first; at most `capacity`.
class OutputTail {
 public:
  explicit OutputTail(std::size_t capacity) : capacity_(capacity) {}

  void add(std::string line);
  std::vector<std::string> lines() const;

 private:
  std::size_t capacity_;
  mutable std::mutex lock_;
  std::deque<std::string> lines_;
};

// A line longer than this is cut there and ends in "…"; the rest of it is dropped.
inline constexpr std::size_t kOutputLineLimit = 512;

// Reads `pipe` on a detached thread until every writer has closed it, handing each line to
// `on_line` without its line break (and a last line without one). The gateway blocks once the pipe
// is full, so nothing else may keep the thread from reading. Throws std::system_error when the
// thread cannot be created.
void read_lines_in_background(Descriptor pipe, std::function<void(std::string_view)> on_line);

}  // namespace zemko::gateway
