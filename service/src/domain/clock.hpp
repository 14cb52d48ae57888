/*
 * Gives the current system time as whole seconds since the Unix epoch.
 */
#pragma once

#include <chrono>
#include <cstdint>

namespace zemko {

inline std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace zemko
