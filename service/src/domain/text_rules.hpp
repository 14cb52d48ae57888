#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zemko {

constexpr std::size_t min_password_chars = 8;
constexpr std::size_t max_password_chars = 128;
constexpr std::size_t max_fixed_password_chars = 64;
constexpr std::size_t max_display_name_chars = 64;
constexpr std::size_t max_company_name_chars = 128;
constexpr std::size_t max_email_bytes = 254;

// Characters (Unicode code points) of a UTF-8 text; invalid UTF-8 is refused earlier by the
// JSON parser.
std::size_t char_count(std::string_view text);

// Removes leading and trailing white space (ASCII and the JSON parser's own set).
std::string trim(std::string_view text);

// Whether the text holds a character that cannot be seen or tells nothing apart: Unicode white
// space, control characters, and zero-width and direction marks.
bool has_invisible_char(std::string_view text);

// e-mail form: no white space (Unicode's included) nor other invisible characters, one "@", a
// dot after it with text on both sides.
bool is_email(std::string_view text);

// Key under which an address is unique and looked up: ASCII letters folded to lower case.
std::string email_key(std::string_view email);

// The key of an address typed to sign in; one with invisible characters names nobody and is
// refused (invalid_email).
std::string sign_in_key(std::string_view email);

// Throws Failure("password_too_short") or Failure("invalid_request") for a password outside
// min_password_chars..max_chars.
void check_password(std::string_view password, std::size_t max_chars = max_password_chars);

// Trims and checks a display name (display_name_too_long).
std::string checked_display_name(std::string_view name);

// Trims and checks an e-mail address (invalid_email).
std::string checked_email(std::string_view email);

}  // namespace zemko
