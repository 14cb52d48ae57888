#pragma once

#include <stdexcept>
#include <string>

namespace zemko {

// A refusal with one of the client's error codes ("email_taken", "forbidden", ...). Thrown by any
// layer; the HTTP layer turns it into {"error": code} with the status that belongs to the code.
class Failure : public std::runtime_error {
 public:
  explicit Failure(std::string code) : std::runtime_error(code), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

}  // namespace zemko
