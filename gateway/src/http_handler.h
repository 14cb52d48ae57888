#pragma once

#include <boost/beast/http.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace zemko::gateway {

namespace http = boost::beast::http;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The largest request body a connection reads; a larger one is refused with 413.
constexpr std::uint64_t kRequestBodyLimit = 64 * 1024;

// What a running gateway tells about itself to an authorised caller.
struct GatewayIdentity {
  std::string api_key;
  std::string addr;
  long pid;
  std::string version;
};

class AccountKeys;

// `GET /health` is open to anyone; every other request needs `Authorization: Bearer <key>`:
// `GET /status` and the host's control calls (control_api.h).
Response handle_request(const Request& request, const GatewayIdentity& identity, AccountKeys& keys);

// A JSON answer that no cache keeps.
Response json_response(const Request& request, http::status status, const nlohmann::json& body);

}  // namespace zemko::gateway
