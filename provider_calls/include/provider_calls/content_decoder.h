#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zemko::provider_calls {

// Everything a compressed answer's decoded copy may grow to; past it the copy is given up, so a
// small compressed answer cannot make the gateway inflate without end. An answer sent as it is
// has no such bound: its length costs the upstream as much as the gateway.
inline constexpr std::size_t kDecodedLimit = 64 * 1024 * 1024;

// Decodes a copy of an answer body by its `Content-Encoding` (none, identity, gzip, x-gzip,
// deflate, br), piece by piece as the body arrives. The original bytes are never changed.
class ContentDecoder {
 public:
  using Sink = std::function<void(std::string_view)>;

  // A decoder for `content_encoding`, or nothing when the coding is not one of the above.
  static std::unique_ptr<ContentDecoder> for_encoding(std::string_view content_encoding);
  virtual ~ContentDecoder() = default;

  // Passes what `bytes` decodes to to `sink`; false once the copy is broken or past the limit
  // (then nothing more is decoded).
  bool feed(std::string_view bytes, const Sink& sink);

 protected:
  // Decodes into `emit` while it returns true; false on broken input or when `emit` said stop.
  using Emit = std::function<bool(std::string_view)>;
  virtual bool decode(std::string_view bytes, const Emit& emit) = 0;
  // Whether the decoded copy is bounded by kDecodedLimit.
  virtual bool inflates() const { return true; }

 private:
  bool failed_ = false;
  std::size_t produced_ = 0;
};

// Keeps only the codings a decoder above can read in an `Accept-Encoding` value, so an upstream
// never answers in one whose usage the gateway could not read. Empty when none is left.
std::string decodable_accept_encoding(std::string_view accept_encoding);

}  // namespace zemko::provider_calls
