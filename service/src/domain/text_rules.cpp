#include "domain/text_rules.hpp"

#include <algorithm>
#include <array>
#include <regex>

#include "domain/failure.hpp"

namespace zemko {
namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

// Unicode white space (all that JavaScript's \s matches), controls, and characters that take no
// room: zero-width spaces and joiners, direction marks and isolates, word joiner, soft hyphen.
constexpr std::array<CodeRange, 15> invisible_ranges = {{
    {0x0000, 0x0020},
    {0x007F, 0x00A0},
    {0x00AD, 0x00AD},
    {0x1680, 0x1680},
    {0x180E, 0x180E},
    {0x2000, 0x200F},
    {0x2028, 0x202F},
    {0x205F, 0x2064},
    {0x2066, 0x206F},
    {0x3000, 0x3000},
    {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},
    {0xE0000, 0xE007F},
    {0xE0100, 0xE01EF},
}};

bool is_invisible(char32_t code) {
  return std::any_of(
      invisible_ranges.begin(), invisible_ranges.end(),
      [code](const CodeRange& range) { return code >= range.first && code <= range.last; });
}

}  // namespace

bool has_invisible_char(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (is_invisible(code)) return true;
    i += length;
  }
  return false;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

bool is_email(std::string_view text) {
  static const std::regex pattern(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)");
  return text.size() <= max_email_bytes && !has_invisible_char(text) &&
         std::regex_match(text.begin(), text.end(), pattern);
}

std::string email_key(std::string_view email) {
  std::string key = trim(email);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

std::string sign_in_key(std::string_view email) {
  std::string key = email_key(email);
  if (has_invisible_char(key)) throw Failure("invalid_email");
  return key;
}

void check_password(std::string_view password, std::size_t max_chars) {
  const std::size_t chars = char_count(password);
  if (chars < min_password_chars) throw Failure("password_too_short");
  if (chars > max_chars) throw Failure("invalid_request");
}

std::string checked_display_name(std::string_view name) {
  std::string trimmed = trim(name);
  if (char_count(trimmed) > max_display_name_chars) throw Failure("display_name_too_long");
  return trimmed;
}

std::string checked_email(std::string_view email) {
  std::string trimmed = trim(email);
  if (!is_email(trimmed)) throw Failure("invalid_email");
  return trimmed;
}

}  // namespace zemko
