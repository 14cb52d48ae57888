#pragma once

#include <cstdint>
#include <optional>

namespace zemko {

// Failed sign-ins recorded for one address.
struct SignInFailures {
  std::int64_t failures = 0;
  std::int64_t last_failure_at = 0;
  std::int64_t locked_until = 0;
};

// The record after one more failure at `now`: the first five failures within fifteen minutes
// are free, then each failure locks the address for 30 s, doubling up to fifteen minutes.
SignInFailures after_failure(const std::optional<SignInFailures>& previous, std::int64_t now);

}  // namespace zemko
