#pragma once

#include <string>
#include <vector>

#include "http/message.hpp"

namespace zemko::http {

// Cross-origin rules for the configured origins only; other origins get no CORS headers, so the
// browser refuses them.
class Cors {
 public:
  explicit Cors(std::vector<std::string> origins) : origins_(std::move(origins)) {}

  bool allows(const std::string& origin) const;
  // The answer to an OPTIONS preflight request.
  Response preflight(const std::string& origin) const;
  // Adds the headers that let an allowed origin read `response`.
  void decorate(const std::string& origin, Response& response) const;

 private:
  std::vector<std::string> origins_;
};

}  // namespace zemko::http
