#include "provider_calls/usage_reader.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace zemko::provider_calls {
namespace {

using nlohmann::json;

// The largest count a JavaScript reader of the record takes exactly.
constexpr std::uint64_t kCountLimit = (std::uint64_t{1} << 53) - 1;

// `object[key]` when `object` is an object holding an object there.
const json* child_object(const json* object, const char* key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto found = object->find(key);
  return found != object->end() && found->is_object() ? &*found : nullptr;
}

// The counts of one usage report. A count that is there must be a whole number a record can
// hold; anything else (a fraction, 1e30, a negative number, a string, or null where the API never
// sends one) makes the whole report invalid, so a call is never recorded with counts made up.
class Counts {
 public:
  explicit Counts(const json* report) : report_(report) {}

  // A count the API may leave out or send as null.
  std::optional<std::uint64_t> optional(const char* key) {
    const json* value = find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return checked(*value);
  }

  // A count the API always sends.
  std::uint64_t required(const char* key) {
    const json* value = find(key);
    if (value == nullptr) {
      valid_ = false;
      return 0;
    }
    return checked(*value).value_or(0);
  }

  bool has(const char* key) const { return find(key) != nullptr; }
  bool valid() const { return valid_; }

 private:
  const json* find(const char* key) const {
    if (report_ == nullptr) return nullptr;
    auto found = report_->find(key);
    return found == report_->end() ? nullptr : &*found;
  }

  std::optional<std::uint64_t> checked(const json& value) {
    if (value.is_number_unsigned() ||
        (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
      const auto count = value.get<std::uint64_t>();
      if (count <= kCountLimit) return count;
    }
    valid_ = false;
    return std::nullopt;
  }

  const json* report_;
  bool valid_ = true;
};

// A model name cut to the limit on a character boundary, so the record stays valid UTF-8.
std::string bounded_model(const std::string& model) {
  if (model.size() <= kModelLimit) return model;
  std::size_t end = kModelLimit;
  while (end > 0 && (static_cast<unsigned char>(model[end]) & 0xC0) == 0x80) --end;
  return model.substr(0, end);
}

void take_model(const json& object, Usage& usage) {
  auto found = object.find("model");
  if (found != object.end() && found->is_string() && !found->get_ref<const std::string&>().empty())
    usage.model = bounded_model(found->get<std::string>());
}

// OpenAI: a chat completion or its last stream chunk carries `usage` with prompt and completion
// counts; the responses API carries `usage` (or `response.usage` in its stream events) with input
// and output counts. Each report is complete, so it replaces what came before.
Report merge_openai(const json& document, Usage& usage) {
  const json* holder = &document;
  if (const json* response = child_object(&document, "response")) holder = response;
  take_model(*holder, usage);
  const json* reported = child_object(holder, "usage");
  if (reported == nullptr) return Report::none;
  Counts counts(reported);
  const auto input =
      counts.required(counts.has("prompt_tokens") ? "prompt_tokens" : "input_tokens");
  const auto output =
      counts.required(counts.has("completion_tokens") ? "completion_tokens" : "output_tokens");
  const json* input_details = child_object(reported, "prompt_tokens_details");
  if (input_details == nullptr) input_details = child_object(reported, "input_tokens_details");
  const json* output_details = child_object(reported, "completion_tokens_details");
  if (output_details == nullptr) output_details = child_object(reported, "output_tokens_details");
  Counts input_counts(input_details);
  Counts output_counts(output_details);
  const auto cached = input_counts.optional("cached_tokens").value_or(0);
  const auto reasoning = output_counts.optional("reasoning_tokens").value_or(0);
  if (!counts.valid() || !input_counts.valid() || !output_counts.valid()) return Report::invalid;
  usage.cached = std::min(cached, input);
  usage.cache_write = 0;
  usage.input = input - usage.cached;
  usage.output = output;
  usage.reasoning = std::min(reasoning, output);
  return Report::merged;
}

// Anthropic: a message carries `usage`; its stream reports the start counts in
// `message_start.message.usage` and later cumulative counts in `message_delta.usage`, each
// replacing only the counts it names (a delta may send null for those it does not). Input tokens
// exclude the cache reads and writes already.
Report merge_anthropic(const json& document, Usage& usage) {
  const json* holder = &document;
  if (const json* message = child_object(&document, "message")) holder = message;
  take_model(*holder, usage);
  const json* reported = child_object(holder, "usage");
  if (reported == nullptr) return Report::none;
  const auto type = document.find("type");
  const bool delta = holder == &document && type != document.end() && *type == "message_delta";
  Counts counts(reported);
  const auto input =
      delta ? counts.optional("input_tokens") : std::optional(counts.required("input_tokens"));
  const auto output = counts.required("output_tokens");
  const auto cached = counts.optional("cache_read_input_tokens");
  const auto cache_write = counts.optional("cache_creation_input_tokens");
  if (!counts.valid()) return Report::invalid;
  if (input) usage.input = *input;
  usage.output = output;
  if (cached) usage.cached = *cached;
  if (cache_write) usage.cache_write = *cache_write;
  return Report::merged;
}

}  // namespace

Report merge_usage(ApiFormat format, const json& document, Usage& usage) {
  if (!document.is_object()) return Report::none;
  return format == ApiFormat::openai ? merge_openai(document, usage)
                                     : merge_anthropic(document, usage);
}

void UsageReader::read_document(UsageMembers& document) {
  auto members = document.finish();
  document = UsageMembers();
  if (!members) return;
  switch (merge_usage(format_, *members, usage_)) {
    case Report::merged:
      found_ = true;
      break;
    case Report::invalid:
      invalid_ = true;
      break;
    case Report::none:
      break;
  }
}

void UsageReader::feed(std::string_view bytes) {
  if (!event_stream_) return document_.feed(bytes);
  while (!bytes.empty()) {
    if (skip_lf_) {
      skip_lf_ = false;
      if (bytes.front() == '\n') {
        bytes.remove_prefix(1);
        continue;
      }
    }
    const auto end = bytes.find_first_of("\r\n");
    feed_line_part(bytes.substr(0, end));
    if (end == std::string_view::npos) return;
    end_line();
    skip_lf_ = bytes[end] == '\r';
    bytes.remove_prefix(end + 1);
  }
}

// Part of one line of the event stream: its field name, then, for a `data` line, its value,
// which goes straight on to the event's document.
void UsageReader::feed_line_part(std::string_view part) {
  while (!part.empty()) {
    switch (line_) {
      case Line::field: {
        const auto colon = part.find(':');
        field_.append(part.substr(0, std::min(colon, 5 - std::min<std::size_t>(5, field_.size()))));
        if (colon == std::string_view::npos) return;
        part.remove_prefix(colon + 1);
        line_ = field_ == "data" ? Line::data_start : Line::ignored;
        if (line_ == Line::data_start) begin_data_line();
        break;
      }
      case Line::data_start:
        if (part.front() == ' ') part.remove_prefix(1);
        line_ = Line::data;
        break;
      case Line::data:
        return document_.feed(part);
      case Line::ignored:
        return;
    }
  }
}

// A blank line ends the event; a bare `data` line adds an empty one to it.
void UsageReader::end_line() {
  if (line_ == Line::field && field_.empty()) dispatch_event();
  if (line_ == Line::field && field_ == "data") begin_data_line();
  line_ = Line::field;
  field_.clear();
}

// The data lines of one event are joined with line breaks, as the event's data.
void UsageReader::begin_data_line() {
  if (event_has_data_) document_.feed("\n");
  event_has_data_ = true;
}

void UsageReader::dispatch_event() {
  if (event_has_data_) read_document(document_);
  event_has_data_ = false;
}

std::optional<Usage> UsageReader::finish() {
  if (event_stream_) {
    if (line_ != Line::field || !field_.empty()) end_line();
    dispatch_event();
  } else {
    read_document(document_);
  }
  if (!found_ || invalid_) return std::nullopt;
  return usage_;
}

}  // namespace zemko::provider_calls
