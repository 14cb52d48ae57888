#include "http_server.h"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <chrono>
#include <limits>

#include "account_route.h"
#include "provider_calls/awaitable_error.h"

namespace zemko::gateway {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using provider_calls::with;

constexpr auto kIdleTimeout = std::chrono::seconds(30);
// A tool's request may carry megabytes of context; the buffer would start at 512-byte reads.
constexpr std::size_t kReadStep = 16 * 1024;
// What is read and dropped after a refusal before the connection closes: enough for a body of
// twice the largest one taken, so that a tool sending one gets the refusal rather than a reset.
constexpr std::uint64_t kDrainLimit = 2 * kProxyRequestBodyLimit;

bool is_http_error(const beast::error_code& error) {
  return error.category() == beast::error_code(http::error::bad_target).category();
}

// Answers a request the gateway does not take, then ends the connection gracefully: what the
// tool still sends (the rest of its body) is read and dropped, up to a bound, since closing with
// unread bytes would reset the connection and lose the answer; tools retry after a reset.
asio::awaitable<void> refuse(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                             const Request& request, http::status status, const char* code) {
  beast::error_code error;
  auto response = proxy_error(request, status, code);
  response.keep_alive(false);
  stream.expires_after(kIdleTimeout);
  co_await http::async_write(stream, response, with(error));
  stream.socket().shutdown(tcp::socket::shutdown_send, error);
  std::uint64_t drained = 0;
  std::array<char, kReadStep> dropped;
  buffer.clear();
  while (!error && drained <= kDrainLimit) {
    stream.expires_after(kIdleTimeout);
    drained += co_await stream.async_read_some(asio::buffer(dropped), with(error));
  }
}

// Where a request goes, from its header: to the proxy (a keyless or a keyed route), to the
// preflight answer of a keyed route, or to the gateway's own handler (no route); or why it is
// refused before its body is read. Both kinds of
// proxy route serve only a loopback `Host`; a keyless one also refuses what a web page may have
// sent, while a keyed one serves a tool in a browser engine, since its key proves the caller.
struct Routing {
  std::optional<ProxyRoute> route;
  std::optional<Refusal> refusal;
  bool preflight = false;  // a browser asks whether it may call a keyed route
};

Routing routing(const http::request_parser<http::string_body>& parser, const ProxyContext& proxy) {
  const auto& request = parser.get();
  const std::string_view target(request.target().data(), request.target().size());
  Routing routed{proxy_route(target, proxy.upstreams), std::nullopt};
  auto account = routed.route ? std::nullopt : account_target(target);
  auto host = request[http::field::host];
  if ((routed.route || account) && !is_loopback_host({host.data(), host.size()}))
    return {std::nullopt, Refusal{http::status::forbidden, "host_not_loopback"}};
  if (routed.route && may_come_from_a_page(request))
    return {std::nullopt, Refusal{http::status::forbidden, "browser_request"}};
  if (account && is_preflight(request)) {
    routed.preflight = true;
  } else if (account) {
    auto keyed = account_route(request, *account, proxy.keys, proxy.upstreams);
    if (auto* refused = std::get_if<Refusal>(&keyed)) return {std::nullopt, *refused};
    routed.route = std::move(std::get<ProxyRoute>(keyed));
  }
  const std::uint64_t limit = routed.route ? kProxyRequestBodyLimit : kRequestBodyLimit;
  if (parser.content_length().value_or(0) > limit)
    return {std::nullopt, Refusal{http::status::payload_too_large, "too_large"}};
  return routed;
}

bool expects_continue(const Request& request) {
  return request.version() == 11 && beast::iequals(request[http::field::expect], "100-continue");
}

// One keep-alive connection: read a request, answer or forward it, repeat until either side
// closes. A proxied request may be large; the gateway's own requests keep their small limit.
// A request that cannot be taken is answered with a status, never with a dropped connection.
asio::awaitable<void> serve_connection(tcp::socket socket,
                                       std::shared_ptr<const GatewayIdentity> identity,
                                       ProxyContext& proxy) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  buffer.reserve(kReadStep);
  beast::error_code error;
  const Request unparsed;
  for (bool keep_alive = true; keep_alive;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    // The declared length is checked below, once the route is known.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    stream.expires_after(kIdleTimeout);
    co_await http::async_read_header(stream, buffer, parser, with(error));
    if (error == http::error::header_limit) {
      co_await refuse(stream, buffer, unparsed, http::status::request_header_fields_too_large,
                      "header_too_large");
      co_return;
    }
    if (error && is_http_error(error) && error != http::error::end_of_stream &&
        error != http::error::partial_message) {
      co_await refuse(stream, buffer, unparsed, http::status::bad_request, "bad_request");
      co_return;
    }
    if (error) break;
    Routing routed = routing(parser, proxy);
    if (routed.refusal) {
      co_await refuse(stream, buffer, parser.get(), routed.refusal->status, routed.refusal->code);
      co_return;
    }
    auto& route = routed.route;
    parser.body_limit(route ? kProxyRequestBodyLimit : kRequestBodyLimit);
    // A tool that waits to be asked for its body is asked at once: the gateway keeps the whole
    // body before it goes on, so the upstream is never the one to ask.
    if (expects_continue(parser.get()) && !parser.is_done()) {
      http::response<http::empty_body> go_on(http::status::continue_, 11);
      co_await http::async_write(stream, go_on, with(error));
      if (error) break;
    }
    co_await http::async_read(stream, buffer, parser, with(error));
    if (error == http::error::body_limit) {
      co_await refuse(stream, buffer, parser.get(), http::status::payload_too_large, "too_large");
      co_return;
    }
    if (error) break;
    if (route) {
      Request request = parser.release();
      keep_alive = co_await proxy_request(stream, request, *route, proxy);
      continue;
    }
    auto response = routed.preflight ? preflight_answer(parser.get())
                                     : handle_request(parser.get(), *identity, proxy.keys);
    co_await http::async_write(stream, response, with(error));
    keep_alive = !error && response.keep_alive();
  }
  stream.socket().shutdown(tcp::socket::shutdown_both, error);
}

}  // namespace

HttpServer::HttpServer(asio::io_context& io, const tcp::endpoint& endpoint,
                       GatewayIdentity identity, ProxyContext& proxy)
    : acceptor_(io, endpoint),
      identity_(std::make_shared<GatewayIdentity>(std::move(identity))),
      proxy_(proxy) {}

void HttpServer::start() { accept_next(); }

void HttpServer::stop() {
  beast::error_code ignored;
  acceptor_.close(ignored);
}

void HttpServer::accept_next() {
  acceptor_.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!error) {
      // Answers go out in pieces (header, then each piece of a stream); see the upstream side.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      asio::co_spawn(acceptor_.get_executor(),
                     serve_connection(std::move(socket), identity_, proxy_), asio::detached);
    }
    accept_next();
  });
}

}  // namespace zemko::gateway
