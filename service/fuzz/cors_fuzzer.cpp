// Cross-origin handling of an untrusted Origin header against a configured list: an origin is
// reflected only when it is exactly one of the configured ones, and every answer varies by Origin.
// Input: the configured origins, one a line, then the request's origin on the last line.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/cors.hpp"

namespace {

using namespace zemko::http;

void expect(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (true) {
    const auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

std::vector<std::string> values_of(const Response& response, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& [key, value] : response.headers) {
    if (key == name) values.push_back(value);
  }
  return values;
}

void expect_decorated(const Response& response, const std::string& origin, bool allowed) {
  expect(values_of(response, "Vary") == std::vector<std::string>{"Origin"});
  const auto reflected = values_of(response, "Access-Control-Allow-Origin");
  expect(allowed ? reflected == std::vector<std::string>{origin} : reflected.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> configured =
      lines_of(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string origin = configured.back();
  configured.pop_back();
  const bool listed = std::find(configured.begin(), configured.end(), origin) != configured.end();
  const bool allowed = listed && !origin.empty();

  const Cors cors(configured);
  expect(cors.allows(origin) == allowed);

  const Response preflight = cors.preflight(origin);
  expect(preflight.status == 204);
  expect(values_of(preflight, "Access-Control-Allow-Methods").size() == (allowed ? 1U : 0U));
  expect_decorated(preflight, origin, allowed);

  Response answer = json_response(200, {{"ok", true}});
  cors.decorate(origin, answer);
  expect_decorated(answer, origin, allowed);
  return 0;
}
