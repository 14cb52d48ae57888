// Bytes as a connection to the gateway delivers them: request after request through a parser
// with the gateway's body limit, each answered by the gateway's handler. Only GET /health is
// answered without the key, no answer tells anything about the gateway to a caller without it,
// and no answer ever shows a relay key handed over.
#include <boost/asio/buffer.hpp>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "account_keys.h"
#include "http_handler.h"

namespace {

using namespace zemko::gateway;

const GatewayIdentity identity{"0123456789abcdef0123456789abcdef", "127.0.0.1:5317", 4242, "9.9.9"};

void expect(bool condition) {
  if (!condition) std::abort();
}

// Feeds the parser from the front of `bytes` until its request is complete; false when the bytes
// end first or the request is refused.
bool read_request(http::request_parser<http::string_body>& parser, std::string_view& bytes) {
  boost::beast::error_code error;
  while (!parser.is_done()) {
    if (bytes.empty()) {
      parser.put_eof(error);
      return !error && parser.is_done();
    }
    const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
    bytes.remove_prefix(used);
    if (error && error != http::error::need_more) return false;
    // Nothing taken from what is left: the rest is a cut-off request.
    if (used == 0) bytes = {};
  }
  return true;
}

void expect_sound(const Request& request, const Response& response) {
  const bool health = request.method() == http::verb::get && request.target() == "/health";
  const bool authorized = request[http::field::authorization] == "Bearer " + identity.api_key;
  expect(response.result() != http::status::ok || health || authorized);
  expect(health || authorized || response.result() == http::status::unauthorized);
  const auto body = nlohmann::json::parse(response.body(), nullptr, false);
  expect(body.is_object());
  if (!authorized) expect(response.body().find(identity.version) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  AccountKeys keys;
  bool keep_alive = true;
  while (keep_alive && !bytes.empty()) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kRequestBodyLimit);
    if (!read_request(parser, bytes)) break;
    const Request& request = parser.get();
    expect(request.body().size() <= kRequestBodyLimit);
    const Response response = handle_request(request, identity, keys);
    expect_sound(request, response);
    if (keys.relay()) expect(response.body().find(keys.relay()->relay_key) == std::string::npos);
    keep_alive = response.keep_alive();
  }
  return 0;
}
