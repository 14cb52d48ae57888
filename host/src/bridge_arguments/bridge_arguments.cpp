/*
 * Turns the text of a call's arguments into a JSON object and words the refusal of text that nests
 * too deeply. A scan for brackets comes first, and only text that passes it reaches the parser.
 */
#include "bridge_arguments/bridge_arguments.h"

namespace zemko {
namespace {

// Whether the brackets outside strings nest at most `limit` deep; malformed text is left to the
// parser.
bool nests_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets behind it stay uncounted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<Json> read_call_arguments(std::string_view text) {
  if (!nests_within(text, kMaxArgumentDepth)) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // becomes an empty one below.
  Json args = Json::parse(text, nullptr, false);
  if (!args.is_object()) return Json::object();
  return args;
}

std::string too_deep_error(const std::string& command) {
  return "invalid args for command `" + command + "`: nested deeper than " +
         std::to_string(kMaxArgumentDepth) + " levels";
}

}  // namespace zemko
