// The weight a client's untrusted Accept-Encoding field gives a content coding: always a number
// from 0 to 1, and 0 for a coding that the field neither names (in any case) nor covers by "*".
// Input: the coding on the first line, the field's value after it.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/content_coding.hpp"

namespace {

void expect(bool condition) {
  if (!condition) std::abort();
}

std::string lower(std::string_view text) {
  std::string folded(text);
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return folded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto end = input.find('\n');
  const std::string_view coding = input.substr(0, end);
  const std::string_view field = end == std::string_view::npos ? "" : input.substr(end + 1);

  const double weight = zemko::http::coding_weight(field, coding);
  expect(weight >= 0 && weight <= 1);
  const bool named = !coding.empty() && lower(field).find(lower(coding)) != std::string::npos;
  if (!named && field.find('*') == std::string_view::npos) expect(weight == 0);
  return 0;
}
