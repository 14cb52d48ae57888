#include "usage.h"

#include <nlohmann/json.hpp>

namespace zemko::gateway {
namespace {

using nlohmann::json;

// Real answers nest a few levels; deeper documents are refused before they are built.
constexpr std::size_t kDepthLimit = 64;
// The largest count a JavaScript reader of the record takes exactly.
constexpr std::uint64_t kCountLimit = (std::uint64_t{1} << 53) - 1;

bool within_depth(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kDepthLimit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// `object[key]` when `object` is an object holding an object there.
const json* child_object(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found != object.end() && found->is_object() ? &*found : nullptr;
}

// `object[key]` when it is a count a record can hold.
std::optional<std::uint64_t> count(const json* object, const char* key) {
  if (object == nullptr) return std::nullopt;
  auto found = object->find(key);
  if (found == object->end() || !found->is_number_integer()) return std::nullopt;
  if (found->is_number_unsigned()) {
    auto value = found->get<std::uint64_t>();
    if (value <= kCountLimit) return value;
    return std::nullopt;
  }
  auto value = found->get<std::int64_t>();
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

// A model name cut to the limit on a character boundary, so the record stays valid UTF-8.
std::string bounded_model(const std::string& model) {
  if (model.size() <= kModelLimit) return model;
  std::size_t end = kModelLimit;
  while (end > 0 && (static_cast<unsigned char>(model[end]) & 0xC0) == 0x80) --end;
  return model.substr(0, end);
}

void take_model(const json* object, Usage& usage) {
  if (object == nullptr) return;
  auto found = object->find("model");
  if (found != object->end() && found->is_string() && !found->get_ref<const std::string&>().empty())
    usage.model = bounded_model(found->get<std::string>());
}

// OpenAI: a chat completion or its last stream chunk carries `usage` with prompt and completion
// counts; the responses API carries `usage` (or `response.usage` in its stream events) with input
// and output counts. Each report is complete, so it replaces what came before.
bool merge_openai(const json& document, Usage& usage) {
  const json* holder = &document;
  if (const json* response = child_object(document, "response")) holder = response;
  take_model(holder, usage);
  const json* reported = child_object(*holder, "usage");
  if (reported == nullptr) return false;
  auto input = count(reported, "prompt_tokens");
  if (!input) input = count(reported, "input_tokens");
  auto output = count(reported, "completion_tokens");
  if (!output) output = count(reported, "output_tokens");
  if (!input && !output) return false;
  const json* input_details = child_object(*reported, "prompt_tokens_details");
  if (input_details == nullptr) input_details = child_object(*reported, "input_tokens_details");
  const json* output_details = child_object(*reported, "completion_tokens_details");
  if (output_details == nullptr) output_details = child_object(*reported, "output_tokens_details");
  const std::uint64_t cached = count(input_details, "cached_tokens").value_or(0);
  usage.cached = std::min(cached, input.value_or(0));
  usage.cache_write = 0;
  usage.input = input.value_or(0) - usage.cached;
  usage.output = output.value_or(0);
  usage.reasoning = std::min(count(output_details, "reasoning_tokens").value_or(0), usage.output);
  return true;
}

// Anthropic: a message carries `usage`; its stream reports the start counts in
// `message_start.message.usage` and later cumulative counts in `message_delta.usage`, each
// replacing only the counts it names. Input tokens exclude the cache reads and writes already.
bool merge_anthropic(const json& document, Usage& usage) {
  const json* holder = &document;
  if (const json* message = child_object(document, "message")) holder = message;
  take_model(holder, usage);
  const json* reported = child_object(*holder, "usage");
  if (reported == nullptr) return false;
  bool any = false;
  auto take = [&](const char* key, std::uint64_t& field) {
    if (auto value = count(reported, key)) {
      field = *value;
      any = true;
    }
  };
  take("input_tokens", usage.input);
  take("cache_read_input_tokens", usage.cached);
  take("cache_creation_input_tokens", usage.cache_write);
  take("output_tokens", usage.output);
  return any;
}

}  // namespace

bool merge_usage(ApiFormat format, const json& document, Usage& usage) {
  return format == ApiFormat::openai ? merge_openai(document, usage)
                                     : merge_anthropic(document, usage);
}

void UsageReader::read_document(std::string_view text) {
  if (!within_depth(text)) return;
  auto document = json::parse(text, nullptr, false);
  if (document.is_discarded()) return;
  if (merge_usage(format_, document, usage_)) found_ = true;
}

void UsageReader::feed(std::string_view bytes) {
  if (!event_stream_) {
    if (overflow_ || pending_.size() + bytes.size() > kWholeAnswerLimit) {
      overflow_ = true;
      pending_.clear();
      return;
    }
    pending_.append(bytes);
    return;
  }
  while (!bytes.empty()) {
    if (skip_lf_ && bytes.front() == '\n') bytes.remove_prefix(1);
    skip_lf_ = false;
    auto end = bytes.find_first_of("\r\n");
    auto piece = bytes.substr(0, end);
    if (!overflow_ && pending_.size() + piece.size() <= kStreamLineLimit) {
      pending_.append(piece);
    } else {
      overflow_ = true;
      pending_.clear();
    }
    if (end == std::string_view::npos) return;
    skip_lf_ = bytes[end] == '\r';
    bytes.remove_prefix(end + 1);
    if (!overflow_) feed_line(pending_);
    overflow_ = false;
    pending_.clear();
  }
}

// One line of the event stream: `data` fields gather until a blank line ends the event.
void UsageReader::feed_line(std::string_view line) {
  if (line.empty()) return dispatch_event();
  auto colon = line.find(':');
  if (line.substr(0, colon) != "data") return;
  auto value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
  if (value.starts_with(' ')) value.remove_prefix(1);
  if (event_data_.size() + value.size() + 1 > kStreamLineLimit) {
    event_data_.clear();
    return;
  }
  if (!event_data_.empty()) event_data_ += '\n';
  event_data_.append(value);
}

void UsageReader::dispatch_event() {
  if (!event_data_.empty() && event_data_ != "[DONE]") read_document(event_data_);
  event_data_.clear();
}

std::optional<Usage> UsageReader::finish() {
  if (event_stream_) {
    if (!overflow_ && !pending_.empty()) feed_line(pending_);
    dispatch_event();
  } else if (!overflow_) {
    read_document(pending_);
  }
  pending_.clear();
  overflow_ = false;
  if (!found_) return std::nullopt;
  return usage_;
}

}  // namespace zemko::gateway
