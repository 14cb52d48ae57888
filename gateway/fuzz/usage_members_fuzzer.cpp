// One JSON document as an upstream's answer (or one event of its stream) brings it, cut into two
// pieces where the first byte says. What the member scan keeps does not depend on the cut, holds
// only the members of interest, and, for a document a full JSON parser accepts, is that parser's
// reading of the top-level members.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "provider_calls/usage_members.h"

namespace {

using namespace zemko::provider_calls;

void expect(bool condition) {
  if (!condition) std::abort();
}

std::optional<nlohmann::json> scan(std::initializer_list<std::string_view> pieces) {
  UsageMembers members;
  for (auto piece : pieces) members.feed(piece);
  return members.finish();
}

std::size_t depth_of(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 32 * 1024) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t cut = text.empty() ? 0 : data[0] % (text.size() + 1);

  auto whole = scan({text});
  expect(whole == scan({text.substr(0, cut), text.substr(cut)}));
  if (whole) {
    expect(whole->is_object());
    for (const auto& [key, value] : whole->items()) {
      if (key == "response" || key == "message") {
        for (const auto& [inner, ignored] : value.items())
          expect(inner == "model" || inner == "usage");
      } else {
        expect(key == "type" || key == "model" || key == "usage");
      }
    }
  }

  // The reference parser takes a NUL byte for the end of its input, where JSON has none: it would
  // accept what lies before one.
  if (text.find('\0') != std::string_view::npos) return 0;
  auto document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || depth_of(text) > kDepthLimit) return 0;
  expect(whole.has_value());
  if (!document.is_object()) return 0;
  for (const char* key : {"type", "model", "usage"}) {
    if (document.contains(key)) expect(whole->contains(key) && (*whole)[key] == document[key]);
  }
  return 0;
}
