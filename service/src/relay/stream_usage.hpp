#pragma once

#include <string>
#include <string_view>

namespace zemko::relay {

// A streamed chat completion reports its usage only when asked to
// (`stream_options.include_usage`). Asks for it in a request body that streams without it;
// true when the body was changed, and the answer must then lose what the tool did not ask for
// (see UsageChunkFilter). Bodies that are not a JSON object, nest deeper than the service reads,
// or do not stream stay as they are.
bool ask_for_stream_usage(std::string& body);

// Gives a tool the stream it asked for when the relay asked for usage on its behalf: drops the
// extra final event that carries only the usage (empty `choices`), and the `"usage": null` that
// every other event then carries. Events are passed on whole, each as soon as it has ended;
// an event longer than the bound is passed on as it is.
class UsageChunkFilter {
 public:
  // What of `bytes` (with what came before) the tool gets now.
  std::string feed(std::string_view bytes);
  // What is left when the stream ends.
  std::string finish();

 private:
  static constexpr std::size_t max_event_bytes = 4 * 1024 * 1024;

  std::string rewrite(std::string_view event) const;

  std::string pending_;
  bool passing_long_event_ = false;
};

}  // namespace zemko::relay
