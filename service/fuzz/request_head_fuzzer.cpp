// Bytes as a connection delivers them: request after request through the server's parser and
// limits, each turned into the request the handlers see.
#include <boost/asio/buffer.hpp>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/incoming.hpp"

namespace {

namespace bhttp = boost::beast::http;
using namespace zemko::http;

void expect(bool condition) {
  if (!condition) std::abort();
}

// Feeds the parser from the front of `bytes` until its request is complete; false when the bytes
// end first or the request is refused.
bool read_request(RequestParser& parser, std::string_view& bytes) {
  boost::beast::error_code error;
  while (!parser.is_done()) {
    if (bytes.empty()) {
      parser.put_eof(error);
      return !error && parser.is_done();
    }
    const bool header_was_done = parser.is_header_done();
    const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
    bytes.remove_prefix(used);
    if (!header_was_done && parser.is_header_done()) expect(used <= header_limit);
    if (error && error != bhttp::error::need_more) return false;
    // Nothing taken from what is left: the rest is a cut-off request.
    if (used == 0) bytes = {};
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  bool keep_alive = true;
  while (keep_alive && !bytes.empty()) {
    RequestParser parser;
    limit_request(parser);
    if (!read_request(parser, bytes)) break;
    // The server answers 400 and closes.
    if (!framing_is_clear(parser.get())) break;
    WireRequest wire = parser.release();
    keep_alive = wire.keep_alive();
    const Request request = to_request(wire);
    expect(request.body.size() <= body_limit);
    expect(!request.method.empty());
    for (const auto& [key, value] : request.query) expect(!key.empty());
  }
  return 0;
}
