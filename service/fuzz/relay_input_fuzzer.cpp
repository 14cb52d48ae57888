// The relay's readers of bytes from outside: the request target a tool calls (which account,
// family and endpoint; only the listed endpoints, never a path that could name another one
// upstream), the chat completion body it sends (asked for its streamed usage, and otherwise left
// alone; what it may cost, never less than its size plus the output limit it names), and the
// provider's event stream (rid of the usage the tool did not ask for, the same however the stream
// is cut into pieces).
// Input: the first byte picks the reader, the second the method, the default output limit or the
// size of the stream's pieces; the rest is the target, the body or the stream.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "relay/budget_estimate.hpp"
#include "relay/relay_target.hpp"
#include "relay/stream_usage.hpp"

namespace {

using namespace zemko::relay;
using Json = nlohmann::ordered_json;

void expect(bool condition) {
  if (!condition) std::abort();
}

bool has_dot_segment(std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (segment == "." || segment == "..") return true;
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
  }
  return false;
}

void read_target(std::string_view method, std::string_view target) {
  const auto found = relay_target(method, target);
  if (!found) return;
  expect(is_relay_call(target));
  expect(found->ai_account_id > 0);
  expect(!found->rest.empty() && found->rest.front() == '/');
  expect(target.ends_with(found->rest));
  if (found->endpoint == Endpoint::not_relayed) return;
  expect(method == "GET" || method == "POST");
  const std::string_view path = std::string_view(found->rest).substr(0, found->rest.find('?'));
  expect(path.starts_with("/v1/"));
  expect(path.find('%') == std::string_view::npos && path.find("//") == std::string_view::npos);
  expect(!has_dot_segment(path));
}

void read_body(std::string_view input) {
  std::string body(input);
  if (!ask_for_stream_usage(body)) {
    expect(body == input);
    return;
  }
  // The body as the tool sent it, with the usage asked for and nothing else changed.
  Json sent = Json::parse(input);
  Json asked = Json::parse(body);
  expect(asked["stream"] == true && asked["stream_options"]["include_usage"] == true);
  if (sent["stream_options"].is_null()) sent["stream_options"] = Json::object();
  sent["stream_options"]["include_usage"] = true;
  expect(sent == asked);
}

// The output limit a body names at its top level, read from the whole tree.
std::optional<std::int64_t> named_output_limit(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  std::optional<std::int64_t> limit;
  for (const char* name : {"max_tokens", "max_completion_tokens", "max_output_tokens"}) {
    const auto found = body.find(name);
    if (found == body.end() || !found->is_number_integer()) continue;
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::int64_t value =
        found->is_number_unsigned()
            ? static_cast<std::int64_t>(std::min(found->get<std::uint64_t>(), largest))
            : std::max<std::int64_t>(0, found->get<std::int64_t>());
    limit = std::max(limit.value_or(0), value);
  }
  return limit;
}

void read_estimate(std::int64_t default_output, std::string_view body) {
  const std::int64_t estimate = estimate_tokens(body, default_output);
  expect(estimate >= static_cast<std::int64_t>(body.size()));
  const Json tree = Json::parse(body, nullptr, false);
  if (tree.is_discarded()) {
    expect(estimate == static_cast<std::int64_t>(body.size()) + default_output);
    return;
  }
  // A name given twice (or escaped) counts with its largest value, where the tree keeps the last.
  const bool one_name = body.find('\\') == std::string_view::npos &&
                        body.find("max_") == body.rfind("max_");
  if (!one_name) return;
  const auto limit = named_output_limit(tree);
  if (!limit || *limit < std::numeric_limits<std::int64_t>::max() / 2) {
    expect(estimate == static_cast<std::int64_t>(body.size()) + limit.value_or(default_output));
  }
}

void read_stream(std::size_t piece_size, std::string_view stream) {
  UsageChunkFilter whole;
  const std::string at_once = whole.feed(stream) + whole.finish();
  UsageChunkFilter cut;
  std::string in_pieces;
  for (std::size_t at = 0; at < stream.size(); at += piece_size) {
    in_pieces += cut.feed(stream.substr(at, piece_size));
  }
  in_pieces += cut.finish();
  expect(in_pieces == at_once);
  // Only events that carry the usage change.
  if (stream.find("\"usage\"") == std::string_view::npos) expect(at_once == stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  switch (data[0] % 4) {
    case 0: {
      constexpr std::string_view methods[] = {"GET", "POST", "PUT", "HEAD"};
      read_target(methods[data[1] % 4], input);
      break;
    }
    case 1:
      read_body(input);
      break;
    case 2:
      read_stream(1 + data[1] % 64, input);
      break;
    default:
      read_estimate(1 + data[1] * 1000, input);
      break;
  }
  return 0;
}
