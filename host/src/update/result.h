#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zemko::update {

// A failure carries the text that ends up in a log line or a dialog.
struct Failure {
  std::string message;
};

// Either a value or the text of what went wrong; failures stay values until the flow reports them.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Failure failure) : error_(std::move(failure.message)) {}

  bool ok() const { return value_.has_value(); }
  const T& value() const { return *value_; }
  T& value() { return *value_; }
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

using Status = Result<std::monostate>;

inline Status success() { return std::monostate{}; }

}  // namespace zemko::update
