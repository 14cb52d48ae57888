#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "page_bridge/bridge.h"

namespace zemko::platform {

// A refusal of a facility command; its text is what the page's promise is rejected with.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Strict readers of one call's arguments. A missing or mistyped argument throws a CommandError
// that names the argument and the command, worded as the program's own commands word it.
class Arguments {
 public:
  Arguments(std::string command, const Json& args);

  const std::string& command() const { return command_; }
  bool has(const char* key) const;  // present and not null

  std::string string(const char* key) const;
  std::optional<std::string> optional_string(const char* key) const;
  bool boolean(const char* key) const;
  std::optional<bool> optional_boolean(const char* key) const;
  // A handle or another non-negative integer below 2^53, the largest a page's number keeps exact.
  std::uint64_t id(const char* key) const;
  std::optional<std::uint64_t> optional_id(const char* key) const;
  // An integer within [min, max].
  std::int64_t integer(const char* key, std::int64_t min, std::int64_t max) const;
  double number(const char* key) const;
  // A non-empty array of at most `max_items` strings.
  std::vector<std::string> strings(const char* key, std::size_t max_items) const;
  // An array of at most `max_bytes` integers from 0 to 255, as raw bytes.
  std::string bytes(const char* key, std::size_t max_bytes) const;
  // Any JSON value; null when absent.
  Json value(const char* key) const;
  // {"x": number, "y": number}.
  std::pair<double, double> point(const char* key) const;

  [[noreturn]] void invalid(const char* key, const std::string& expected) const;
  // "<command>: <reason>".
  [[noreturn]] void fail(const std::string& reason) const;

 private:
  const Json& required(const char* key) const;

  std::string command_;
  const Json& args_;
};

// The largest integer a page's number holds exactly.
inline constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;

}  // namespace zemko::platform
