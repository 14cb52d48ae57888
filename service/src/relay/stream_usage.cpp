/*
 * Adds the usage request to a streaming body and takes its traces out of the answer again. feed
 * collects bytes until a blank line ends an event, then hands the event to rewrite, which copies,
 * trims or drops it. The filter holds an unfinished event between calls, so each stream needs its
 * own filter, fed in order, with finish called last.
 */
#include "relay/stream_usage.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "api/json_input.hpp"

namespace zemko::relay {
namespace {

using Json = nlohmann::ordered_json;

// Where the event that starts at `from` ends (after its blank line), or npos.
std::size_t event_end(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find('\n', from); at != std::string_view::npos;
       at = text.find('\n', at + 1)) {
    std::size_t next = at + 1;
    // Both "\n\n" and "\n\r\n" end an event, so streams with CRLF line ends are split too.
    if (next < text.size() && text[next] == '\r') ++next;
    if (next < text.size() && text[next] == '\n') return next + 1;
  }
  return std::string_view::npos;
}

}  // namespace

bool ask_for_stream_usage(std::string& body) {
  if (!api::within_json_depth(body)) return false;
  Json request = Json::parse(body, nullptr, false);
  // operator[] adds a null member for a missing key, but only to the parsed copy: body is assigned
  // last, so an early return leaves its bytes untouched.
  if (!request.is_object() || request["stream"] != true) return false;
  Json& options = request["stream_options"];
  if (options.is_null()) options = Json::object();
  if (!options.is_object() || options["include_usage"] == true) return false;
  options["include_usage"] = true;
  body = request.dump();
  return true;
}

std::string UsageChunkFilter::feed(std::string_view bytes) {
  std::string out;
  pending_.append(bytes);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = event_end(pending_, start);
    if (end == std::string::npos) break;
    const std::string_view event = std::string_view(pending_).substr(start, end - start);
    out += passing_long_event_ ? std::string(event) : rewrite(event);
    passing_long_event_ = false;
    start = end;
  }
  pending_.erase(0, start);
  // Past the bound the event's start goes out unparsed, so its remainder cannot be parsed either:
  // the flag passes everything up to the next event end as it is.
  if (pending_.size() > max_event_bytes) {
    out += pending_;
    pending_.clear();
    passing_long_event_ = true;
  }
  return out;
}

std::string UsageChunkFilter::finish() {
  std::string rest = passing_long_event_ ? pending_ : rewrite(pending_);
  pending_.clear();
  return rest;
}

// One event as the tool gets it: unchanged unless its data is a chat completion chunk that
// carries the usage member.
std::string UsageChunkFilter::rewrite(std::string_view event) const {
  const std::size_t data = event.starts_with("data:") ? 0 : event.find("\ndata:");
  if (data == std::string_view::npos) return std::string(event);
  const std::size_t value_at = event.find(':', data) + 1;
  const std::size_t line_end = std::min(event.find('\n', value_at), event.size());
  std::string_view value = event.substr(value_at, line_end - value_at);
  if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
  const std::size_t value_end = value_at + value.size();
  if (value.find("\"usage\"") == std::string_view::npos || !api::within_json_depth(value)) {
    return std::string(event);
  }
  Json chunk = Json::parse(value, nullptr, false);
  if (!chunk.is_object() || !chunk.contains("usage")) return std::string(event);
  const Json& choices = chunk["choices"];
  if (choices.is_array() && choices.empty()) return "";
  if (!chunk["usage"].is_null()) return std::string(event);
  chunk.erase("usage");
  const bool spaced = value.starts_with(' ');
  // Only the JSON value is replaced. The text around it, with the "\r" cut off above and the
  // closing blank line, is kept so the event still ends properly.
  return std::string(event.substr(0, value_at)) + (spaced ? " " : "") + chunk.dump() +
         std::string(event.substr(value_end));
}

}  // namespace zemko::relay
