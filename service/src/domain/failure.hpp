#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zemko {

// A refusal with one of the client's error codes ("email_taken", "forbidden", ...). Thrown by any
// layer; the HTTP layer turns it into {"error": code} with the status that belongs to the code,
// and a Retry-After header when the refusal names when to try again.
class Failure : public std::runtime_error {
 public:
  explicit Failure(std::string code, std::int64_t retry_after_seconds = 0)
      : std::runtime_error(code), code_(std::move(code)), retry_after_(retry_after_seconds) {}
  const std::string& code() const { return code_; }
  std::int64_t retry_after_seconds() const { return retry_after_; }

 private:
  std::string code_;
  std::int64_t retry_after_;
};

}  // namespace zemko
