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

// Whether the text is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool is_utf8(std::string_view text);

// Whether the text holds a control character (C0 with NUL, DEL, C1) or a bidirectional control
// (marks, embeddings, overrides, isolates), which no name needs and which can disguise one.
// Invalid UTF-8 counts as one.
bool has_control_char(std::string_view text);

// Whether the text holds a default-ignorable code point or the braille blank U+2800: characters
// drawn as nothing or as a blank, which make one address look like another.
bool has_lookalike_char(std::string_view text);

// Whether the text holds a character that cannot be seen or tells nothing apart: Unicode white
// space, control characters, and zero-width and direction marks.
bool has_invisible_char(std::string_view text);

// e-mail form: no white space (Unicode's included), invisible or look-alike characters, one
// "@", a dot after it with text on both sides.
bool is_email(std::string_view text);

// Key under which an address is unique and looked up: NFKC with case folding (Unicode's
// NFKC_Casefold) of the trimmed address, trimmed again, so composed and decomposed letters,
// fullwidth and ordinary forms and upper and lower case give one key.
std::string email_key(std::string_view email);

// The key of an address typed to sign in; one longer than an address can be, or with invisible
// characters, names nobody and is refused (invalid_email). Look-alike characters are not
// refused here: addresses stored before they were refused keep signing in.
std::string sign_in_key(std::string_view email);

// Throws Failure("password_too_short") or Failure("invalid_request") for a password outside
// min_password_chars..max_chars.
void check_password(std::string_view password, std::size_t max_chars = max_password_chars);

// Trims and checks a display name: display_name_too_long, or invalid_request with a control
// character.
std::string checked_display_name(std::string_view name);

// Trims and checks a company name: invalid_request when too long or with a control character.
std::string checked_company_name(std::string_view name);

// Trims and checks an e-mail address (invalid_email).
std::string checked_email(std::string_view email);

}  // namespace zemko
