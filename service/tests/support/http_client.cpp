#include "support/http_client.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>

namespace zemko::test {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace net = boost::asio;

namespace {

// With ZEMKO_API_ANSWERS naming a file, each answer is appended to it as one JSON line (method,
// path without the query, status, content type, JSON body or null, whether it carries a request
// id), so that every answer the suites receive is checked against service/openapi.yaml
// (service/tools/check-answers.mjs).
void record(const std::string& method, const std::string& target, const Reply& reply) {
  const char* file = std::getenv("ZEMKO_API_ANSWERS");
  if (!file || !*file) return;
  // A target such as "/a?page=1" is logged as "/a"; without a '?', find gives npos and substr
  // keeps the whole target.
  const nlohmann::json line = {{"method", method},
                               {"path", target.substr(0, target.find('?'))},
                               {"status", reply.status},
                               {"contentType", reply.header("Content-Type")},
                               {"body", reply.json},
                               {"requestId", !reply.header("X-Request-Id").empty()}};
  // One write per line in append mode, so test processes running side by side never mix lines.
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const int descriptor = open(file, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (descriptor < 0) return;
  // Recording is best effort: neither a failed open nor a failed write makes the test fail.
  [[maybe_unused]] const auto written = write(descriptor, text.data(), text.size());
  close(descriptor);
}

}  // namespace

// The map compares names case-sensitively, so `name` must be spelled as the server sent it; an
// absent header reads as "".
std::string Reply::header(const std::string& name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? "" : found->second;
}

Reply HttpClient::get(const std::string& target, const std::string& token) const {
  return send("GET", target, std::nullopt, token);
}

Reply HttpClient::send(const std::string& method, const std::string& target,
                       const std::optional<nlohmann::json>& body, const std::string& token) const {
  std::map<std::string, std::string> headers;
  // An absent body sends no Content-Type, whereas a body that holds JSON null is still sent, as
  // the text null.
  if (body) headers["Content-Type"] = "application/json";
  if (!token.empty()) headers["Authorization"] = "Bearer " + token;
  return raw(method, target, body ? body->dump() : "", headers);
}

Reply HttpClient::raw(const std::string& method, const std::string& target, const std::string& body,
                      const std::map<std::string, std::string>& headers) const {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
  bhttp::request<bhttp::string_body> request{bhttp::string_to_verb(method), target, 11};
  request.set(bhttp::field::host, "127.0.0.1");
  for (const auto& [name, value] : headers) request.set(name, value);
  request.body() = body;
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    request.prepare_payload();
  }
  bhttp::write(stream, request);

  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  // The answer to HEAD announces a body that never comes.
  parser.skip(method == "HEAD");
  bhttp::read(stream, buffer, parser);
  const auto& response = parser.get();
  Reply reply;
  reply.status = response.result_int();
  reply.body = response.body();
  reply.json = nlohmann::json::parse(reply.body, nullptr, false);
  if (reply.json.is_discarded()) reply.json = nullptr;
  for (const auto& field : response) {
    reply.headers[std::string(field.name_string())] = std::string(field.value());
  }
  beast::error_code ignored;
  stream.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  record(method, target, reply);
  return reply;
}

}  // namespace zemko::test
