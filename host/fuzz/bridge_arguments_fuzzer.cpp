// Argument text as a page hands it to the bridge: whatever is accepted is an object no deeper than
// the bound, and survives the copies, comparisons and printing the commands put it through.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge_arguments/bridge_arguments.h"

namespace {

void expect(bool condition) {
  if (!condition) std::abort();
}

std::size_t depth_of(const zemko::Json& value) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto args = zemko::read_call_arguments(text);
  if (!args) return 0;
  expect(args->is_object());
  expect(depth_of(*args) <= zemko::kMaxArgumentDepth);
  const zemko::Json copy = *args;
  expect(copy == *args);
  expect(zemko::Json::parse(copy.dump()) == *args);
  return 0;
}
