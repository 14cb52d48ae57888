/*
 * Compares secrets without letting the time taken show where they differ, and checks bearer
 * credentials with that comparison.
 */
#include "bearer_auth.h"

namespace zemko::gateway {

bool equal_in_constant_time(std::string_view given, std::string_view expected) {
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Past the end of `given` a zero stands in; the differing length is already noted in
    // `difference`.
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
  }
  return difference == 0;
}

bool is_authorized(std::string_view authorization, std::string_view api_key) {
  constexpr std::string_view kScheme = "Bearer ";
  // With an empty key, a bare `Bearer ` would otherwise match.
  if (api_key.empty() || !authorization.starts_with(kScheme)) return false;
  return equal_in_constant_time(authorization.substr(kScheme.size()), api_key);
}

}  // namespace zemko::gateway
