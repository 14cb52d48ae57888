#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "usage_spool/usage_record.h"

namespace zemko::gateway {

// The two API families the proxy meters.
enum class ApiFormat { openai, anthropic };

// Token usage of one call, as the spool keeps it.
using usage_spool::Usage;

// Bounds on what is kept while an answer is read: a whole (non-streamed) answer, and one line of
// a stream. Past them the answer yields no usage (whole) or the line is skipped (stream).
inline constexpr std::size_t kWholeAnswerLimit = 8 * 1024 * 1024;
inline constexpr std::size_t kStreamLineLimit = 1024 * 1024;
// The longest model name kept; a longer one is cut.
inline constexpr std::size_t kModelLimit = 128;

// Reads the usage out of one decoded answer body, fed in pieces as they arrive. A server-sent
// event stream (`text/event-stream`) is read event by event; anything else is read as one JSON
// document at its end. Never throws on any input.
class UsageReader {
 public:
  UsageReader(ApiFormat format, bool event_stream) : format_(format), event_stream_(event_stream) {}

  void feed(std::string_view bytes);
  // The usage the answer reported, once it has ended; nothing when it reported none.
  std::optional<Usage> finish();

 private:
  void feed_line(std::string_view line);
  void dispatch_event();
  void read_document(std::string_view text);

  ApiFormat format_;
  bool event_stream_;
  bool overflow_ = false;   // the current whole answer or stream line passed its limit
  bool skip_lf_ = false;    // a line ended with CR; an LF right after it belongs to that end
  std::string pending_;     // the whole answer so far, or the current stream line
  std::string event_data_;  // data lines of the current event
  bool found_ = false;
  Usage usage_;
};

// The usage in one JSON document of the given format (a whole answer or one stream event),
// merged into `usage`; false when the document carries none. Exposed for the tests.
bool merge_usage(ApiFormat format, const nlohmann::json& document, Usage& usage);

}  // namespace zemko::gateway
