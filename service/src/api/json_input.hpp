#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace zemko::api {

// The deepest nesting of arrays and objects a request body may have; the body itself counts as
// one level. Deeper values could exhaust the stack when copied or written out.
constexpr std::size_t max_json_depth = 64;

// Whether the arrays and objects of a JSON text nest at most `max_depth` deep. Only counts
// brackets outside strings, so it is safe on any bytes and runs before anything is built.
bool within_json_depth(std::string_view text, std::size_t max_depth = max_json_depth);

// The one way a request body becomes a JSON value: too deep or not JSON is invalid_request.
nlohmann::json parse_json_body(std::string_view body);

// Strict reading of a JSON request body: a body that is not a JSON object is invalid_request, a
// missing required member missing_param, a member of the wrong type invalid_request. Members
// nobody reads are ignored.
class JsonInput {
 public:
  static JsonInput parse(const std::string& body);
  explicit JsonInput(nlohmann::json object) : object_(std::move(object)) {}

  std::string required_string(const char* key) const;
  std::optional<std::string> optional_string(const char* key) const;
  const nlohmann::json& required_array(const char* key) const;
  bool required_bool(const char* key) const;
  std::optional<bool> optional_bool(const char* key) const;
  std::int64_t required_integer(const char* key) const;
  // Whether the member is present, null included.
  bool has(const char* key) const { return object_.contains(key); }
  // The member as sent, or nullptr when it is missing or null.
  const nlohmann::json* member(const char* key) const;
  // The whole object as sent.
  const nlohmann::json& value() const { return object_; }

 private:
  nlohmann::json object_;
};

// Query values: an integer in [min, max], else invalid_request; absent gives `fallback`.
std::int64_t query_integer(const http::Request& request, const char* key, std::int64_t fallback,
                           std::int64_t min, std::int64_t max);
// A JSON integer that fits 64 bits, else invalid_request.
std::int64_t json_integer(const nlohmann::json& value);

// A query value as sent, empty included; one that is not UTF-8 is invalid_request.
std::optional<std::string> query_value(const http::Request& request, const char* key);
// Optional query values; an empty value counts as absent. Text that is not UTF-8, integers
// outside [min, max] and booleans other than "true" and "false" are invalid_request.
std::optional<std::string> query_text(const http::Request& request, const char* key);
std::optional<std::int64_t> optional_query_integer(const http::Request& request, const char* key,
                                                   std::int64_t min, std::int64_t max);
std::optional<bool> query_bool(const http::Request& request, const char* key);
// A numeric path parameter; anything else names no record (not_found).
std::int64_t path_id(const http::Request& request, const char* key = "id");

}  // namespace zemko::api
