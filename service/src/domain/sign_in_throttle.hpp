#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zemko {

// Failed sign-ins recorded for one address and one scope (see throttle_scope).
struct SignInFailures {
  std::int64_t failures = 0;
  std::int64_t last_failure_at = 0;
  std::int64_t locked_until = 0;
};

// The record after one more failure at `now`: the first five failures within fifteen minutes
// are free, then each failure locks the scope for 30 s, doubling up to fifteen minutes.
SignInFailures after_failure(const std::optional<SignInFailures>& previous, std::int64_t now);

// When a record stops mattering: its lock is over and its last failure too old to count. It can
// be deleted from then on.
std::int64_t forgotten_at(const SignInFailures& record);

// The scope shared by every client that never signed in to an account.
constexpr std::string_view strangers_scope = "*";

// Whose failures throttle a sign-in from `client` (a client key): a client that signed in to the
// account before is throttled on its own, so that nobody can lock the owner out; every other
// client shares one scope per account, so that guessing from many addresses is as slow in total
// as guessing from one.
std::string throttle_scope(bool signed_in_before, const std::string& client);

}  // namespace zemko
