/*
 * Chooses the id of a request: an offered one that passes a length and character check is copied,
 * and otherwise a random one is made.
 */
#include "http/request_id.hpp"

#include <algorithm>
#include <cctype>
#include <random>

namespace zemko::http {
namespace {

constexpr std::size_t max_offered = 64;

// The unsigned char parameter matters: isalnum is undefined for negative values, which bytes above
// 127 may be as plain char.
bool acceptable(std::string_view offered) {
  return !offered.empty() && offered.size() <= max_offered &&
         std::all_of(offered.begin(), offered.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '.' || c == '_' || c == '-';
         });
}

std::string fresh_id() {
  // Ids only tell requests apart; they guard nothing, so a seeded generator is enough.
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdef";
  std::string id;
  for (int half = 0; half < 2; ++half) {
    std::uint64_t bits = random();
    // Each 64-bit draw yields 16 digits, lowest four bits first.
    for (int i = 0; i < 16; ++i, bits >>= 4) id.push_back(digits[bits & 0xf]);
  }
  return id;
}

}  // namespace

std::string request_id(std::string_view offered) {
  return acceptable(offered) ? std::string(offered) : fresh_id();
}

}  // namespace zemko::http
