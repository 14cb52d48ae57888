#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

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

// One JSON object per line on standard output.
void log_access(const AccessEntry& entry);

}  // namespace zemko::http
