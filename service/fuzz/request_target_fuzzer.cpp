// A request target through the decoding of path and query, the router's path parameters and the
// readers that turn query values and path parameters into numbers, flags and texts.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/json_input.hpp"
#include "domain/failure.hpp"
#include "http/router.hpp"

namespace {

using namespace zemko;

void expect(bool condition) {
  if (!condition) std::abort();
}

// Reads every query value in every way a handler can; each reader answers within its bounds or
// refuses with invalid_request.
void read_query(const http::Request& request) {
  constexpr std::int64_t min = -3;
  constexpr std::int64_t max = 500;
  for (const auto& entry : request.query) {
    // Handlers name their keys in the code; a key with a NUL byte is one none of them can ask for.
    if (entry.first.find('\0') != std::string::npos) continue;
    const char* key = entry.first.c_str();
    try {
      const std::int64_t value = api::query_integer(request, key, 0, min, max);
      expect(value >= min && value <= max);
    } catch (const Failure& failure) {
      expect(failure.code() == "invalid_request");
    }
    try {
      const auto value = api::optional_query_integer(request, key, 1, INT64_MAX);
      expect(!value || *value >= 1);
    } catch (const Failure& failure) {
      expect(failure.code() == "invalid_request");
    }
    try {
      api::query_bool(request, key);
      expect(entry.second.empty() || entry.second == "true" || entry.second == "false");
    } catch (const Failure& failure) {
      expect(failure.code() == "invalid_request");
    }
    try {
      const auto text = api::query_text(request, key);
      expect(text.has_value() == !entry.second.empty());
    } catch (const Failure& failure) {
      // A value that is not UTF-8 is refused.
      expect(failure.code() == "invalid_request");
    }
  }
}

http::Response read_id(http::Request& request) {
  try {
    expect(api::path_id(request) > 0);
  } catch (const Failure& failure) {
    expect(failure.code() == "not_found");
  }
  read_query(request);
  return http::json_response(200, {{"ok", true}});
}

http::Router make_router() {
  http::Router router;
  router.add("GET", "/api/v1/things", [](http::Request& request) {
    read_query(request);
    return http::json_response(200, {{"ok", true}});
  });
  router.add("GET", "/api/v1/things/{id}", read_id);
  router.add("GET", "/api/v1/things/{id}/parts", read_id);
  return router;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const http::Router router = make_router();
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  http::Request request;
  request.method = "GET";
  http::parse_target(target, request);
  expect(request.path.size() <= target.size());
  for (const auto& entry : request.query) expect(!entry.first.empty());
  const http::Response response = router.dispatch(request);
  expect(response.status == 200 || response.status == 404);
  return 0;
}
