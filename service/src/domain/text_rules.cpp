#include "domain/text_rules.hpp"

#include <regex>

#include "domain/failure.hpp"

namespace zemko {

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
  return text.size() <= max_email_bytes && std::regex_match(text.begin(), text.end(), pattern);
}

std::string email_key(std::string_view email) {
  std::string key = trim(email);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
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
