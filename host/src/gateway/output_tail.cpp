#include "gateway/output_tail.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

namespace zemko::gateway {
namespace {

constexpr std::string_view kCutMark = "…";

// Splits bytes into lines of at most kOutputLineLimit bytes.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(std::string_view)> on_line)
      : on_line_(std::move(on_line)) {}

  void feed(std::string_view bytes) {
    for (char byte : bytes) {
      if (byte == '\n') {
        end_line();
      } else if (!cut_ && line_.size() == kOutputLineLimit) {
        on_line_(line_ + std::string(kCutMark));
        cut_ = true;
      } else if (!cut_) {
        line_ += byte;
      }
    }
  }

  // A last line without its line break.
  void finish() {
    if (!line_.empty() && !cut_) on_line_(line_);
  }

 private:
  void end_line() {
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (!cut_) on_line_(line_);
    line_.clear();
    cut_ = false;
  }

  std::function<void(std::string_view)> on_line_;
  std::string line_;
  bool cut_ = false;
};

void read_lines(const Descriptor& pipe, LineSplitter& lines) {
  std::array<char, 4096> buffer;
  while (true) {
    const ssize_t got = ::read(pipe.fd(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    lines.feed({buffer.data(), static_cast<std::size_t>(got)});
  }
  lines.finish();
}

}  // namespace

void OutputTail::add(std::string line) {
  std::lock_guard guard(lock_);
  lines_.push_back(std::move(line));
  while (lines_.size() > capacity_) lines_.pop_front();
}

std::vector<std::string> OutputTail::lines() const {
  std::lock_guard guard(lock_);
  return {lines_.begin(), lines_.end()};
}

void read_lines_in_background(Descriptor pipe, std::function<void(std::string_view)> on_line) {
  std::thread([pipe = std::move(pipe), lines = LineSplitter(std::move(on_line))]() mutable {
    read_lines(pipe, lines);
  }).detach();
}

}  // namespace zemko::gateway
