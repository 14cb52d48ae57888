/*
 * Turns the JSON arguments of one command into checked C++ values, or throws a CommandError that
 * names the command. Typed readers fetch their value through required(), test its JSON type and
 * range, and report a mismatch through invalid(); fail() is for refusals that concern more than
 * one argument's form. The optional readers ask has() first and then hand over to the strict
 * reader, so a value that is present gets the same checks either way. Integer readers share
 * as_int64(), which settles what counts as an integer.
 */
#include "platform/arguments.h"

#include <cmath>

namespace zemko::platform {
namespace {

bool is_integer(const Json& value) {
  if (value.is_number_integer()) return true;
  if (!value.is_number_float()) return false;
  const double number = value.get<double>();
  // Infinity equals its own truncation, so it needs the separate finiteness test. 3.0 passes and
  // 3.5 does not.
  return std::isfinite(number) && std::trunc(number) == number;
}

// Integers only: JSON text such as 1.0 is a float, which a page's number cannot tell from 1.
std::optional<std::int64_t> as_int64(const Json& value) {
  if (!is_integer(value)) return std::nullopt;
  // Unsigned values must be handled before the general integer case, which also matches them:
  // there 2^63 would wrap to a negative number instead of being refused.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  const double number = value.get<double>();
  // Casting a double outside the int64 range is undefined behaviour. The bound sits a little
  // inside 2^63, about 9.223e18, so floats between the two are refused as well.
  if (number < -9.2e18 || number > 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(number);
}

}  // namespace

// The JSON is held by reference, so it must outlive this object.
Arguments::Arguments(std::string command, const Json& args)
    : command_(std::move(command)), args_(args) {}

// Null counts as absent here but as present in required(): for a null value optional_string()
// returns nullopt, while string() reports "expected a string".
bool Arguments::has(const char* key) const {
  auto found = args_.find(key);
  return found != args_.end() && !found->is_null();
}

const Json& Arguments::required(const char* key) const {
  auto found = args_.find(key);
  // Looking up a key in JSON that is not an object also yields end(), so such arguments are
  // reported as a missing key.
  if (found == args_.end()) {
    throw CommandError(std::string("invalid args `") + key + "` for command `" + command_ +
                       "`: command " + command_ + " missing required key " + key);
  }
  return *found;
}

void Arguments::invalid(const char* key, const std::string& expected) const {
  throw CommandError(std::string("invalid args `") + key + "` for command `" + command_ +
                     "`: expected " + expected);
}

void Arguments::fail(const std::string& reason) const {
  throw CommandError(command_ + ": " + reason);
}

std::string Arguments::string(const char* key) const {
  const Json& value = required(key);
  if (!value.is_string()) invalid(key, "a string");
  return value.get<std::string>();
}

std::optional<std::string> Arguments::optional_string(const char* key) const {
  if (!has(key)) return std::nullopt;
  return string(key);
}

bool Arguments::boolean(const char* key) const {
  const Json& value = required(key);
  if (!value.is_boolean()) invalid(key, "a boolean");
  return value.get<bool>();
}

std::optional<bool> Arguments::optional_boolean(const char* key) const {
  if (!has(key)) return std::nullopt;
  return boolean(key);
}

std::uint64_t Arguments::id(const char* key) const {
  const auto number = as_int64(required(key));
  // The sign is tested before the cast to unsigned. 9007199254740991 is accepted and
  // 9007199254740992 is refused.
  if (!number || *number < 0 || static_cast<std::uint64_t>(*number) > kMaxSafeInteger) {
    invalid(key, "an integer from 0 to 9007199254740991");
  }
  return static_cast<std::uint64_t>(*number);
}

std::optional<std::uint64_t> Arguments::optional_id(const char* key) const {
  if (!has(key)) return std::nullopt;
  return id(key);
}

std::int64_t Arguments::integer(const char* key, std::int64_t min, std::int64_t max) const {
  const auto number = as_int64(required(key));
  // Both bounds are inclusive.
  if (!number || *number < min || *number > max) {
    invalid(key, "an integer from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return *number;
}

double Arguments::number(const char* key) const {
  const Json& value = required(key);
  if (!value.is_number()) invalid(key, "a number");
  return value.get<double>();
}

std::vector<std::string> Arguments::strings(const char* key, std::size_t max_items) const {
  const Json& value = required(key);
  const std::string expected = "an array of 1 to " + std::to_string(max_items) + " strings";
  // An empty array is refused here, whereas bytes() accepts one and returns an empty string.
  if (!value.is_array() || value.empty() || value.size() > max_items) invalid(key, expected);
  std::vector<std::string> items;
  for (const Json& item : value) {
    if (!item.is_string()) invalid(key, expected);
    items.push_back(item.get<std::string>());
  }
  return items;
}

std::string Arguments::bytes(const char* key, std::size_t max_bytes) const {
  const Json& value = required(key);
  const std::string expected =
      "an array of at most " + std::to_string(max_bytes) + " integers from 0 to 255";
  // The length is checked before reserve(), so an oversized array costs no further allocation.
  if (!value.is_array() || value.size() > max_bytes) invalid(key, expected);
  std::string bytes;
  bytes.reserve(value.size());
  for (const Json& item : value) {
    const auto number = as_int64(item);
    if (!number || *number < 0 || *number > 255) invalid(key, expected);
    // Where char is signed, 200 is stored as -56; the bit pattern is the same, and readers must go
    // through unsigned char to get 200 back.
    bytes.push_back(static_cast<char>(*number));
  }
  return bytes;
}

Json Arguments::value(const char* key) const {
  auto found = args_.find(key);
  // An absent key and an explicit null look the same to the caller.
  return found == args_.end() ? Json(nullptr) : *found;
}

std::pair<double, double> Arguments::point(const char* key) const {
  const Json& value = required(key);
  const auto coordinate = [&](const char* name) {
    auto found = value.find(name);
    if (found == value.end() || !found->is_number())
      invalid(key, "an object {x: number, y: number}");
    return found->get<double>();
  };
  // This runs before either coordinate is looked up, since the lambda above is merely defined at
  // that point.
  if (!value.is_object()) invalid(key, "an object {x: number, y: number}");
  return {coordinate("x"), coordinate("y")};
}

}  // namespace zemko::platform
