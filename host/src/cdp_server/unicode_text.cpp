/*
 * Decodes UTF-8 one code point at a time so that callers can check a string, or trim or split it
 * at Unicode white space. All three public functions walk the text with the same decoder and
 * advance by the length it reports. A length of zero means malformed input: validation stops
 * there, while trimming and splitting keep that single byte as ordinary text and go on.
 */
#include "cdp_server/unicode_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace zemko::cdp {
namespace {

struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;  // 0: malformed
};

unsigned byte_at(std::string_view text, std::size_t index) {
  return static_cast<unsigned char>(text[index]);
}

// Decodes the sequence starting at `pos`, checking continuation bytes and the shortest form.
CodePoint decode_at(std::string_view text, std::size_t pos) {
  const unsigned lead = byte_at(text, pos);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    // A stray continuation byte (0x80 to 0xBF) or a lead of 0xF8 and above starts no sequence.
    return {};
  }
  if (pos + length > text.size()) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned next = byte_at(text, pos + i);
    if ((next & 0xC0) != 0x80) return {};
    // Each continuation byte adds six bits: E3 80 80 goes 0x3, 0xC0, 0x3000, the ideographic
    // space.
    value = (value << 6) | (next & 0x3F);
  }
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  // `minimum` rejects overlong forms: C0 A0 yields 0x20, which is below 0x80.
  if (value < minimum || value > 0x10FFFF || surrogate) return {};
  return {value, length};
}

// The White_Space property of Unicode.
bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const CodePoint point = decode_at(text, pos);
    if (point.length == 0) return false;
    pos += point.length;
  }
  return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  // These starting values are crossed, so a text that is empty or all white space ends with begin
  // >= end and gives an empty view.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const CodePoint point = decode_at(text, pos);
    const std::size_t length = point.length == 0 ? 1 : point.length;
    if (point.length == 0 || !is_unicode_whitespace(point.value)) {
      begin = std::min(begin, pos);
      end = pos + length;
    }
    pos += length;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

std::vector<std::string> split_at_unicode_whitespace(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t pos = 0; pos < text.size();) {
    const CodePoint point = decode_at(text, pos);
    const std::size_t length = point.length == 0 ? 1 : point.length;
    if (point.length != 0 && is_unicode_whitespace(point.value)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word.
      word.clear();
    } else {
      word.append(text.substr(pos, length));
    }
    pos += length;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace zemko::cdp
