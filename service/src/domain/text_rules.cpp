#include "domain/text_rules.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <regex>
#include <stdexcept>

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

constexpr char32_t braille_blank = 0x2800;

// Whether any code point of the text is one `refused` names. Invalid UTF-8 counts as refused.
template <typename Predicate>
bool any_code_point(std::string_view text, Predicate refused) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t at = 0; at < length;) {
    UChar32 code = 0;
    U8_NEXT(bytes, at, length, code);
    if (code < 0 || refused(code)) return true;
  }
  return false;
}

// Shown as nothing, or as a blank that is no white space: an address with one looks like
// another. Default-ignorable code points are those a renderer may draw as nothing.
bool is_lookalike(UChar32 code) {
  return code == braille_blank || u_hasBinaryProperty(code, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// Control characters (C0, DEL, C1) and those that reorder the text shown around them.
bool is_control(UChar32 code) {
  return u_charType(code) == U_CONTROL_CHAR || u_hasBinaryProperty(code, UCHAR_BIDI_CONTROL);
}

std::string checked_name(std::string_view name) {
  std::string trimmed = trim(name);
  if (has_control_char(trimmed)) throw Failure("invalid_request");
  return trimmed;
}

}  // namespace

bool is_utf8(std::string_view text) {
  return !any_code_point(text, [](UChar32) { return false; });
}

bool has_control_char(std::string_view text) { return any_code_point(text, is_control); }

bool has_lookalike_char(std::string_view text) { return any_code_point(text, is_lookalike); }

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
  return text.size() <= max_email_bytes && !has_invisible_char(text) && !has_lookalike_char(text) &&
         std::regex_match(text.begin(), text.end(), pattern);
}

std::string email_key(std::string_view email) {
  const std::string trimmed = trim(email);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* folding = icu::Normalizer2::getNFKCCasefoldInstance(status);
  const icu::UnicodeString key =
      U_SUCCESS(status) ? folding->normalize(icu::UnicodeString::fromUTF8(trimmed), status)
                        : icu::UnicodeString();
  if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation failed");
  std::string text;
  // Compatibility forms may begin or end with a space (U+00A8 is a space and a diaeresis).
  return trim(key.toUTF8String(text));
}

std::string sign_in_key(std::string_view email) {
  const std::string trimmed = trim(email);
  // Only characters that were never accepted are refused here: an address stored before the
  // look-alike rule keeps signing in.
  if (trimmed.size() > max_email_bytes || has_invisible_char(trimmed)) {
    throw Failure("invalid_email");
  }
  return email_key(trimmed);
}

void check_password(std::string_view password, std::size_t max_chars) {
  const std::size_t chars = char_count(password);
  if (chars < min_password_chars) throw Failure("password_too_short");
  if (chars > max_chars) throw Failure("invalid_request");
}

std::string checked_display_name(std::string_view name) {
  std::string trimmed = checked_name(name);
  if (char_count(trimmed) > max_display_name_chars) throw Failure("display_name_too_long");
  return trimmed;
}

std::string checked_company_name(std::string_view name) {
  std::string trimmed = checked_name(name);
  if (char_count(trimmed) > max_company_name_chars) throw Failure("invalid_request");
  return trimmed;
}

std::string checked_email(std::string_view email) {
  std::string trimmed = trim(email);
  if (!is_email(trimmed)) throw Failure("invalid_email");
  return trimmed;
}

}  // namespace zemko
