#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zemko {

constexpr std::size_t max_ai_account_text_chars = 128;
constexpr std::size_t max_group_name_chars = 64;

// The enumerations of AI accounts; each check throws its Failure code for a value outside it.
void check_ai_type(std::string_view value);       // invalid_ai_type
void check_platform(std::string_view value);      // invalid_request
void check_account_type(std::string_view value);  // invalid_account_type
void check_usage_scope(std::string_view value);   // invalid_usage_scope
void check_dev_tool(std::string_view value);      // invalid_dev_tools
// "active" (outside the recycle bin) or "trashed"; answers whether it means the bin.
bool is_trashed_status(std::string_view value);  // invalid_status

// Trims a required text of an AI account or group: blank is missing_param, over `max_chars`
// characters or holding a control character invalid_request.
std::string checked_label(std::string_view text, std::size_t max_chars);

// Key for case-insensitive matching and uniqueness: ASCII letters folded to lower case, the
// same on every database backend.
std::string fold_case(std::string_view text);

}  // namespace zemko
