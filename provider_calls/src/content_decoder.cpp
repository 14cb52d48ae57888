/*
 * Decodes answer bodies as they arrive and cuts a request's accepted codings down to those it can
 * decode. A factory picks the subclass for a coding; feed then runs that subclass's decode with a
 * callback that enforces the size limit before bytes reach the sink. Decoder state carries over
 * between calls, so pieces must be fed in order, and one failure ends decoding for good.
 */
#include "provider_calls/content_decoder.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace zemko::provider_calls {
namespace {

constexpr std::size_t kOutputStep = 16 * 1024;

std::string lowercase_trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::string result(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can have.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

class Identity : public ContentDecoder {
  bool decode(std::string_view bytes, const Emit& emit) override {
    return bytes.empty() || emit(bytes);
  }
  // Nothing grows here, so feed skips the limit for this decoder.
  bool inflates() const override { return false; }
};

// gzip and deflate (zlib-wrapped, as HTTP names it); the header tells the two apart.
class Zlib : public ContentDecoder {
 public:
  // Adding 32 to the window bits makes zlib detect a gzip or zlib header by itself, so one class
  // serves both codings. A failed init is remembered and makes every decode return false.
  Zlib() { ok_ = inflateInit2(&stream_, 32 + MAX_WBITS) == Z_OK; }
  ~Zlib() override { inflateEnd(&stream_); }

 private:
  bool decode(std::string_view bytes, const Emit& emit) override {
    if (!ok_) return false;
    // zlib's input pointer is not const by default, hence the cast; inflate only reads from it.
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream_.avail_in = static_cast<uInt>(bytes.size());
    std::array<char, kOutputStep> out;
    // Until the input is used up and the last round left room in the output (nothing pending).
    do {
      // Checked every round, and so also on later feeds: once the end is seen, further input is
      // ignored and still counts as success.
      if (ended_) return true;  // bytes after the end of the data are not part of it
      stream_.next_out = reinterpret_cast<Bytef*>(out.data());
      stream_.avail_out = out.size();
      int result = inflate(&stream_, Z_NO_FLUSH);
      std::size_t produced = out.size() - stream_.avail_out;
      // Z_BUF_ERROR is let through because it only means that no progress was possible, not that
      // the data is broken.
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return false;
      if (produced > 0 && !emit({out.data(), produced})) return false;
      if (result == Z_STREAM_END) ended_ = true;
      // This happens when the previous round filled the output exactly and used up the input: the
      // loop runs once more and finds nothing pending. By contrast, 40,000 decoded bytes come out
      // as 16,384, 16,384 and 7,232, and the room left in the last round ends the loop.
      if (result == Z_BUF_ERROR) break;  // no progress possible until more input arrives
    } while (stream_.avail_in > 0 || stream_.avail_out == 0);
    return true;
  }

  z_stream stream_{};
  bool ok_ = false;
  bool ended_ = false;
};

class Brotli : public ContentDecoder {
 public:
  Brotli() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~Brotli() override { BrotliDecoderDestroyInstance(state_); }

 private:
  bool decode(std::string_view bytes, const Emit& emit) override {
    if (state_ == nullptr) return false;
    auto next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t available_in = bytes.size();
    std::array<std::uint8_t, kOutputStep> out;
    for (;;) {
      std::uint8_t* next_out = out.data();
      std::size_t available_out = out.size();
      // The call advances next_in and lowers available_in, so the next round continues where this
      // one stopped.
      auto result = BrotliDecoderDecompressStream(state_, &available_in, &next_in, &available_out,
                                                  &next_out, nullptr);
      std::size_t produced = out.size() - available_out;
      if (produced > 0 && !emit({reinterpret_cast<const char*>(out.data()), produced}))
        return false;
      if (result == BROTLI_DECODER_RESULT_ERROR) return false;
      // Both success and a need for more input end this call; only a full output buffer calls for
      // another round.
      if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return true;
    }
  }

  BrotliDecoderState* state_;
};

// Must name the same codings as for_encoding, or an upstream could be offered one that yields no
// decoder.
bool is_decodable(std::string_view coding) {
  return coding == "gzip" || coding == "x-gzip" || coding == "deflate" || coding == "br" ||
         coding == "identity";
}

}  // namespace

std::unique_ptr<ContentDecoder> ContentDecoder::for_encoding(std::string_view content_encoding) {
  // The value is compared as a whole, so a list such as "gzip, br" matches nothing and gives a
  // null pointer.
  auto coding = lowercase_trimmed(content_encoding);
  if (coding.empty() || coding == "identity") return std::make_unique<Identity>();
  if (coding == "gzip" || coding == "x-gzip" || coding == "deflate")
    return std::make_unique<Zlib>();
  if (coding == "br") return std::make_unique<Brotli>();
  return nullptr;
}

bool ContentDecoder::feed(std::string_view bytes, const Sink& sink) {
  if (failed_) return false;
  Emit bounded = [&](std::string_view piece) {
    // A piece that would cross the limit is withheld whole: with 67,100,000 bytes produced, 16,384
    // more would exceed 67,108,864, so decoding stops. Reaching the limit exactly is allowed.
    if (inflates() && produced_ + piece.size() > kDecodedLimit) return false;
    produced_ += piece.size();
    sink(piece);
    return true;
  };
  if (!decode(bytes, bounded)) failed_ = true;
  // True does not mean the compressed data is complete: input cut off midway just looks like input
  // still to come.
  return !failed_;
}

std::string decodable_accept_encoding(std::string_view accept_encoding) {
  std::string kept;
  while (!accept_encoding.empty()) {
    auto comma = accept_encoding.find(',');
    auto item = accept_encoding.substr(0, comma);
    accept_encoding.remove_prefix(comma == std::string_view::npos ? accept_encoding.size()
                                                                  : comma + 1);
    // The weight is cut off for the check only and stays in the result: "gzip;q=0.8, zstd, BR"
    // becomes "gzip;q=0.8, br".
    auto coding = lowercase_trimmed(item.substr(0, item.find(';')));
    if (!is_decodable(coding)) continue;
    if (!kept.empty()) kept += ", ";
    kept += lowercase_trimmed(item);
  }
  return kept;
}

}  // namespace zemko::provider_calls
