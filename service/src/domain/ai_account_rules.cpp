/*
 * Refuses AI account input outside its fixed value sets and tidies its free text. The check
 * functions each hold their own set as a constexpr array and pass it with a Failure code to one
 * shared linear search. Matching is exact and case-sensitive, so "Claude" and an empty string are
 * refused. Nothing here keeps state, so the functions can be called in any order.
 */
#include "domain/ai_account_rules.hpp"

#include <algorithm>
#include <array>

#include "domain/failure.hpp"
#include "domain/text_rules.hpp"

namespace zemko {
namespace {

template <std::size_t N>
void require_one_of(const std::array<std::string_view, N>& values, std::string_view value,
                    const char* code) {
  if (std::find(values.begin(), values.end(), value) == values.end()) throw Failure(code);
}

}  // namespace

void check_ai_type(std::string_view value) {
  static constexpr std::array<std::string_view, 3> values = {"codex", "claude", "workbuddy"};
  require_one_of(values, value, "invalid_ai_type");
}

void check_platform(std::string_view value) {
  // Differs from the AI types in one entry: "chatgpt" stands where they have "codex", so the two
  // checks are not interchangeable.
  static constexpr std::array<std::string_view, 3> values = {"chatgpt", "claude", "workbuddy"};
  require_one_of(values, value, "invalid_request");
}

void check_account_type(std::string_view value) {
  static constexpr std::array<std::string_view, 2> values = {"SELF_BUILT", "REMOTE"};
  require_one_of(values, value, "invalid_account_type");
}

void check_usage_scope(std::string_view value) {
  static constexpr std::array<std::string_view, 2> values = {"LOCAL", "CLOUD_SYNC"};
  require_one_of(values, value, "invalid_usage_scope");
}

void check_dev_tool(std::string_view value) {
  static constexpr std::array<std::string_view, 5> values = {"WEB", "CLI", "CODEX_APP",
                                                             "CLAUDE_APP", "WORKBUDDY_APP"};
  require_one_of(values, value, "invalid_dev_tools");
}

bool is_trashed_status(std::string_view value) {
  static constexpr std::array<std::string_view, 2> values = {"active", "trashed"};
  // Refusing other values first means that false can only stand for "active".
  require_one_of(values, value, "invalid_status");
  return value == "trashed";
}

std::string checked_label(std::string_view text, std::size_t max_chars) {
  std::string trimmed = trim(text);
  if (trimmed.empty()) throw Failure("missing_param");
  // Measured after trimming, so surrounding blanks do not count; exactly max_chars characters
  // still pass.
  if (char_count(trimmed) > max_chars || has_control_char(trimmed)) {
    throw Failure("invalid_request");
  }
  return trimmed;
}

std::string fold_case(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    // Other bytes, including those of multi-byte UTF-8 characters, stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

}  // namespace zemko
