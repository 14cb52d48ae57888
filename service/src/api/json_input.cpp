/*
 * Turns untrusted request text into typed values, or throws a Failure whose code tells the client
 * what was wrong. A body passes the depth scan, then the JSON parser, then the object check, and
 * only then do handlers read members from it. The member readers share one lookup that treats null
 * as absent, and the required string and bool readers build on their optional twins. Query and
 * path values go through one strict integer parser, but differ in how they treat absent, empty and
 * out-of-range text.
 */
#include "api/json_input.hpp"

#include <charconv>

#include "domain/failure.hpp"
#include "domain/text_rules.hpp"

namespace zemko::api {
namespace {

// Accepts the text only if from_chars consumes all of it: "12" gives 12, while "12abc", "+5", " 7"
// and a number beyond 64 bits give nothing. Callers add their own range checks and choose the
// failure code.
std::optional<std::int64_t> parse_integer(const std::string& text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

bool within_json_depth(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so in "a\"[" the escaped quote does not end
      // the string and the bracket is not counted.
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
      // With a limit of 64 the 64th open bracket passes and the 65th stops the scan at once.
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

nlohmann::json parse_json_body(std::string_view body) {
  if (!within_json_depth(body)) throw Failure("invalid_request");
  // The last argument turns parser exceptions off; bad text comes back as a discarded value, which
  // the next line turns into a Failure.
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) throw Failure("invalid_request");
  return parsed;
}

JsonInput JsonInput::parse(const std::string& body) {
  nlohmann::json parsed = parse_json_body(body);
  if (!parsed.is_object()) throw Failure("invalid_request");
  return JsonInput(std::move(parsed));
}

// The pointer refers into this JsonInput, so it is valid only as long as the object lives. Because
// null counts as missing, {"name": null} makes required_string report missing_param and not
// invalid_request.
const nlohmann::json* JsonInput::member(const char* key) const {
  const auto found = object_.find(key);
  if (found == object_.end() || found->is_null()) return nullptr;
  return &*found;
}

std::string JsonInput::required_string(const char* key) const {
  auto value = optional_string(key);
  if (!value) throw Failure("missing_param");
  return *value;
}

std::optional<std::string> JsonInput::optional_string(const char* key) const {
  const nlohmann::json* value = member(key);
  if (!value) return std::nullopt;
  if (!value->is_string()) throw Failure("invalid_request");
  return value->get<std::string>();
}

const nlohmann::json& JsonInput::required_array(const char* key) const {
  const nlohmann::json* value = member(key);
  if (!value) throw Failure("missing_param");
  if (!value->is_array()) throw Failure("invalid_request");
  return *value;
}

bool JsonInput::required_bool(const char* key) const {
  auto value = optional_bool(key);
  if (!value) throw Failure("missing_param");
  return *value;
}

std::optional<bool> JsonInput::optional_bool(const char* key) const {
  const nlohmann::json* value = member(key);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) throw Failure("invalid_request");
  return value->get<bool>();
}

std::int64_t JsonInput::required_integer(const char* key) const {
  const nlohmann::json* value = member(key);
  if (!value) throw Failure("missing_param");
  return json_integer(*value);
}

std::int64_t json_integer(const nlohmann::json& value) {
  if (!value.is_number_integer()) throw Failure("invalid_request");
  // The library keeps non-negative numbers as unsigned, so 9223372036854775808 would pass the
  // integer test and turn negative in the conversion below. A number with a fraction part, even
  // 1.0, has already failed the line above.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) {
    throw Failure("invalid_request");
  }
  return value.get<std::int64_t>();
}

std::optional<std::string> query_value(const http::Request& request, const char* key) {
  const auto found = request.query.find(key);
  if (found == request.query.end()) return std::nullopt;
  if (!is_utf8(found->second)) throw Failure("invalid_request");
  return found->second;
}

std::optional<std::string> query_text(const http::Request& request, const char* key) {
  auto value = query_value(request, key);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> optional_query_integer(const http::Request& request, const char* key,
                                                   std::int64_t min, std::int64_t max) {
  const auto text = query_text(request, key);
  if (!text) return std::nullopt;
  const auto value = parse_integer(*text);
  if (!value || *value < min || *value > max) throw Failure("invalid_request");
  return *value;
}

std::optional<bool> query_bool(const http::Request& request, const char* key) {
  const auto text = query_text(request, key);
  if (!text) return std::nullopt;
  if (*text != "true" && *text != "false") throw Failure("invalid_request");
  return *text == "true";
}

// Only an absent key gives the fallback. Unlike optional_query_integer, a key sent with an empty
// value, as in "page=", is invalid_request. The fallback itself is not checked against the range.
std::int64_t query_integer(const http::Request& request, const char* key, std::int64_t fallback,
                           std::int64_t min, std::int64_t max) {
  const auto found = request.query.find(key);
  if (found == request.query.end()) return fallback;
  const auto value = parse_integer(found->second);
  if (!value || *value < min || *value > max) throw Failure("invalid_request");
  return *value;
}

std::int64_t path_id(const http::Request& request, const char* key) {
  // Zero, negative and non-numeric ids end as not_found without a store lookup. The route pattern
  // has to define a parameter named `key`.
  const auto value = parse_integer(request.params.at(key));
  if (!value || *value <= 0) throw Failure("not_found");
  return *value;
}

}  // namespace zemko::api
