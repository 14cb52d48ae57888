#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zemko {

using Json = nlohmann::ordered_json;

// The deepest nesting a call's arguments may have. Copying, comparing and printing a value recurse
// once per level, so a deeper argument could exhaust the stack of whichever step meets it first.
inline constexpr std::size_t kMaxArgumentDepth = 64;

// A call's arguments from the page's JSON text: an object, or no arguments when the text is not a
// JSON object; nullopt when it nests deeper than kMaxArgumentDepth. The depth is measured on the
// text, before any value is built.
std::optional<Json> read_call_arguments(std::string_view text);

// The refusal of a call whose arguments nest too deeply.
std::string too_deep_error(const std::string& command);

}  // namespace zemko
