/*
 * Fills the placeholders of an endpoint URL with the running version and the platform's values.
 * The version is percent-encoded first, while the platform values go in as they are.
 */
#include "update/url_variables.h"

#include <array>
#include <utility>

namespace zemko::update {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a value that itself contains `from` is not
  // expanded again and the loop ends.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string encode_version_for_url(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // Reading the bytes as unsigned keeps the range test and the digit lookup right above 0x7f.
  // "1.2.0+b" becomes "1.2.0%2Bb", since a bare plus in a query is often read as a space.
  for (unsigned char c : version) {
    if (c < 0x20 || c == 0x7f || c == '+' || c >= 0x80) {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0f];
    } else {
      encoded += static_cast<char>(c);
    }
  }
  return encoded;
}

std::string expand_url_variables(std::string url, std::string_view current_version,
                                 const Platform& platform) {
  const std::array<std::pair<std::string_view, std::string>, 4> variables{{
      {"current_version", encode_version_for_url(current_version)},
      {"target", platform.os},
      {"arch", platform.arch},
      {"bundle_type", platform.bundle_type},
  }};
  for (const auto& [name, value] : variables) {
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  for (const auto& [name, value] : variables) {
    replace_all(url, "{{" + std::string(name) + "}}", value);
  }
  return url;
}

}  // namespace zemko::update
