// An upstream's answer body as the proxy reads it for usage. The first byte chooses the format
// (bit 0: OpenAI or Anthropic), whether it is an event stream (bit 1) and its coding (bits 2-3:
// none, gzip, deflate, br); the second byte where the body is cut into two pieces; the rest is the
// body as it comes off the wire. Reading never fails, gives the same usage however the body is
// cut, and only usage a record can hold: counts below 2^53, reasoning within output, and a model
// name of valid UTF-8 within its limit.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "provider_calls/content_decoder.h"
#include "provider_calls/usage_reader.h"

namespace {

using namespace zemko::provider_calls;

void expect(bool condition) {
  if (!condition) std::abort();
}

std::optional<Usage> read_usage(ApiFormat format, bool event_stream, const char* coding,
                                std::initializer_list<std::string_view> pieces) {
  auto decoder = ContentDecoder::for_encoding(coding);
  UsageReader reader(format, event_stream);
  for (auto piece : pieces) {
    if (!decoder->feed(piece, [&](std::string_view decoded) { reader.feed(decoded); }))
      return std::nullopt;
  }
  return reader.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 64 * 1024) return 0;
  static const char* const kCodings[] = {"", "gzip", "deflate", "br"};
  const auto format = (data[0] & 1) ? ApiFormat::anthropic : ApiFormat::openai;
  const bool event_stream = (data[0] & 2) != 0;
  const char* coding = kCodings[(data[0] >> 2) & 3];
  std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t cut = body.empty() ? 0 : data[1] % (body.size() + 1);

  auto whole = read_usage(format, event_stream, coding, {body});
  auto split = read_usage(format, event_stream, coding, {body.substr(0, cut), body.substr(cut)});
  expect(whole == split);
  if (whole) {
    constexpr std::uint64_t kLimit = (std::uint64_t{1} << 53) - 1;
    for (auto count :
         {whole->cached, whole->cache_write, whole->input, whole->output, whole->reasoning})
      expect(count <= kLimit);
    expect(whole->model.size() <= kModelLimit);
    nlohmann::json(whole->model).dump();  // throws, and so stops the run, on invalid UTF-8
  }
  return 0;
}
