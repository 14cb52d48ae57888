#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zemko {
class Failure;
}

namespace zemko::http {

// A request as the handlers see it: decoded path and query, path parameters filled in by the
// router.
struct Request {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> params;
  std::string body;
  std::string authorization;
  std::string origin;
  std::string idempotency_key;
  // The content codings the client accepts, for the web files.
  std::string accept_encoding;
  // The address of the client: the peer's, or the one a trusted proxy forwarded.
  std::string client;
  // Names the request in the logs (see request_id.hpp).
  std::string request_id;
};

// A body made as it is sent, for answers too long to hold in memory: each call answers the next
// piece, or nothing once the body is complete. The server calls it on a worker, the next time
// only after the previous piece was written, and no more once the client is gone; so that a slow
// client holds nothing else, a piece keeps no transaction open after it is made.
using BodyPieces = std::function<std::optional<std::string>()>;

struct Response {
  unsigned status = 200;
  std::string body;
  // When set, the body comes from it (sent in chunks) and `body` is not sent.
  BodyPieces pieces;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // What answered, for the access log and the metrics: a route pattern, or one of the
  // parenthesised words of Route below; never a raw path.
  std::string route;
};

namespace route_name {
inline constexpr const char* unmatched = "(unmatched)";
inline constexpr const char* web = "(web)";
inline constexpr const char* preflight = "(preflight)";
inline constexpr const char* refused = "(refused)";
inline constexpr const char* malformed = "(malformed)";
}  // namespace route_name

Response json_response(unsigned status, const nlohmann::json& body);
// The status that belongs to an error code (500 for a code it does not know).
unsigned status_of(const std::string& code);
// {"error": code} with the status that belongs to the code.
Response error_response(const std::string& code);
Response error_response(unsigned status, const std::string& code);
// The answer to a refusal, with Retry-After when it names one.
Response error_response(const Failure& failure);

// Names a request field that the answer depends on, in its one Vary field.
void add_vary(Response& response, const std::string& field);

// Splits "path?query" and percent-decodes both parts ("+" is a space in the query).
void parse_target(std::string_view target, Request& request);

}  // namespace zemko::http
