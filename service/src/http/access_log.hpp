#pragma once

#include <chrono>
#include <string_view>

namespace zemko::http {

// One line per answered request on standard output: time, peer, method, path (never the query,
// which can carry an invitation token), status, duration. Bodies and headers are never logged.
void log_access(std::string_view peer, std::string_view method, std::string_view path,
                unsigned status, std::chrono::microseconds duration);

}  // namespace zemko::http
