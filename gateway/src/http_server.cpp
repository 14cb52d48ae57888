#include "http_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <chrono>

namespace zemko::gateway {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

constexpr auto kIdleTimeout = std::chrono::seconds(30);
// A tool's request may carry megabytes of context; the buffer would start at 512-byte reads.
constexpr std::size_t kReadStep = 16 * 1024;

// One keep-alive connection: read a request, answer or forward it, repeat until either side
// closes. A proxied request may be large; the gateway's own requests keep their small limit.
asio::awaitable<void> serve_connection(tcp::socket socket,
                                       std::shared_ptr<const GatewayIdentity> identity,
                                       ProxyContext& proxy) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  buffer.reserve(kReadStep);
  beast::error_code error;
  auto with = asio::redirect_error(asio::use_awaitable, error);
  for (bool keep_alive = true; keep_alive;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kProxyRequestBodyLimit);
    stream.expires_after(kIdleTimeout);
    co_await http::async_read_header(stream, buffer, parser, with);
    if (error) break;
    auto target = parser.get().target();
    auto route = proxy_route({target.data(), target.size()}, proxy.upstreams);
    if (auto host = parser.get()[http::field::host];
        route && !is_loopback_host({host.data(), host.size()})) {
      auto response = proxy_error(parser.get(), http::status::forbidden, "host_not_loopback");
      response.keep_alive(false);
      co_await http::async_write(stream, response, with);
      break;
    }
    const std::uint64_t limit = route ? kProxyRequestBodyLimit : kRequestBodyLimit;
    bool too_large = parser.content_length().value_or(0) > limit;
    if (!too_large) {
      parser.body_limit(limit);
      co_await http::async_read(stream, buffer, parser, with);
      too_large = error == http::error::body_limit;
    }
    if (too_large && route) {
      auto response = proxy_error(parser.get(), http::status::payload_too_large, "too_large");
      response.keep_alive(false);
      co_await http::async_write(stream, response, with);
    }
    if (too_large || error) break;
    if (route) {
      Request request = parser.release();
      keep_alive = co_await proxy_request(stream, request, *route, proxy);
      continue;
    }
    auto response = handle_request(parser.get(), *identity);
    co_await http::async_write(stream, response, with);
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
