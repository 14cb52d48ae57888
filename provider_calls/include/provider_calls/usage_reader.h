#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "provider_calls/usage_members.h"
#include "usage_spool/usage_record.h"

namespace zemko::provider_calls {

// The two API families the proxy meters.
enum class ApiFormat { openai, anthropic };

// Token usage of one call, as the spool keeps it.
using usage_spool::Usage;

// The longest model name kept; a longer one is cut.
inline constexpr std::size_t kModelLimit = 128;

// What one JSON document said about usage.
enum class Report { none, merged, invalid };

// Why an answer yielded no usage.
enum class NoUsage { not_reported, invalid_counts };

// Reads the usage out of one decoded answer body, fed in pieces as they arrive. A server-sent
// event stream (`text/event-stream`) is read event by event; anything else is read as one JSON
// document. Neither is held whole: an answer or event of any length is read within a small,
// fixed amount of memory. Never throws on any input.
class UsageReader {
 public:
  UsageReader(ApiFormat format, bool event_stream) : format_(format), event_stream_(event_stream) {}

  void feed(std::string_view bytes);
  // The usage the answer reported, once it has ended; nothing when it reported none or reported
  // a count that is not a whole number a record can hold (then why_none() tells which).
  std::optional<Usage> finish();
  NoUsage why_none() const { return invalid_ ? NoUsage::invalid_counts : NoUsage::not_reported; }

 private:
  enum class Line { field, data_start, data, ignored };

  void feed_line_part(std::string_view part);
  void end_line();
  void begin_data_line();
  void dispatch_event();
  void read_document(UsageMembers& document);

  ApiFormat format_;
  bool event_stream_;
  UsageMembers document_;  // the whole answer, or the current event's data
  // Where the current stream line is, and its field name so far (cut past "data").
  Line line_ = Line::field;
  std::string field_;
  bool skip_lf_ = false;         // a line ended with CR; an LF right after it belongs to that end
  bool event_has_data_ = false;  // the current event has had a data line
  bool found_ = false;
  bool invalid_ = false;
  Usage usage_;
};

// The usage in one JSON document of the given format (a whole answer, one stream event, or the
// members of one that UsageMembers kept), merged into `usage`. Exposed for the tests.
Report merge_usage(ApiFormat format, const nlohmann::json& document, Usage& usage);

}  // namespace zemko::provider_calls
