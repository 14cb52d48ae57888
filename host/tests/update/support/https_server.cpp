/*
 * Runs a small HTTPS server on its own thread, one connection at a time. An accepted socket goes
 * through the TLS handshake, a read up to the blank line, the route lookup, the canned response
 * and the close, all blocking, before the next accept is queued. The test thread fills the routes
 * and reads the request log while the server thread uses both, so one mutex guards them.
 */
#include "support/https_server.h"

// Boost 1.74's coroutine support uses std::exchange without including <utility>.
#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <cctype>
#include <sstream>
#include <utility>

namespace zemko::update::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

ReceivedRequest parse_request(const std::string& head) {
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  ReceivedRequest request;
  // The first read takes the method and the second overwrites it with the target: GET /a HTTP/1.1
  // leaves /a.
  std::istringstream(line) >> request.path >> request.path;
  // The head may hold bytes past the blank line; stopping there keeps them from being read as
  // headers.
  while (std::getline(lines, line) && line != "\r") {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (!value.empty() && value.back() == '\r') value.pop_back();
    // A repeated header keeps its last value.
    request.headers[name] = value;
  }
  return request;
}

std::string response_head(const CannedResponse& response) {
  std::size_t length = 0;
  for (const auto& chunk : response.chunks) length += chunk.size();
  std::string head =
      "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  // A 204 response has no body, so it gets no length.
  if (response.content_length && response.status != 204)
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  return head + "Connection: close\r\n\r\n";
}

}  // namespace

struct HttpsServer::Impl {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  // Port 0 lets the system choose a free port. The acceptor listens as soon as it is constructed,
  // so url() works at once.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  mutable std::mutex mutex;
  std::map<std::string, CannedResponse> routes;
  std::vector<ReceivedRequest> received;
  std::thread thread;

  void accept_next() {
    acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      // An accept error ends the loop, since no further accept is queued.
      if (error) return;
      answer(std::move(socket));
      accept_next();
    });
  }

  CannedResponse route_for(const ReceivedRequest& request) {
    std::lock_guard lock(mutex);
    // Logged before the lookup, so requests for unknown paths show up too. The response is
    // returned by copy, and the lock is not held while it is sent.
    received.push_back(request);
    auto found = routes.find(request.path);
    return found == routes.end() ? CannedResponse{404, {"not here"}, true} : found->second;
  }

  void answer(tcp::socket socket) {
    boost::system::error_code error;
    TlsStream stream(std::move(socket), tls);
    stream.handshake(asio::ssl::stream_base::server, error);
    if (error) return;
    std::string head;
    asio::read_until(stream, asio::dynamic_buffer(head), "\r\n\r\n", error);
    if (error) return;
    const auto response = route_for(parse_request(head));
    asio::write(stream, asio::buffer(response_head(response)), error);
    for (const auto& chunk : response.chunks) {
      // After a failed write, for example when the client hung up, the remaining chunks are
      // skipped.
      if (!error) asio::write(stream, asio::buffer(chunk), error);
    }
    // Send close_notify without waiting for the client's, then close.
    SSL_shutdown(stream.native_handle());
    stream.lowest_layer().close(error);
  }
};

HttpsServer::HttpsServer(const TestPki& pki) : impl_(std::make_unique<Impl>()) {
  impl_->tls.use_certificate_chain_file(pki.server_certificate().string());
  impl_->tls.use_private_key_file(pki.server_key().string(), asio::ssl::context::pem);
  // Queued before the thread starts, because io.run() returns at once when it has no work.
  impl_->accept_next();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

HttpsServer::~HttpsServer() {
  // A running answer finishes before join returns. The thread uses Impl, so it must end before
  // impl_ is destroyed.
  impl_->io.stop();
  impl_->thread.join();
}

void HttpsServer::serve(const std::string& path, CannedResponse response) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(response);
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port()) + path;
}

std::vector<ReceivedRequest> HttpsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

std::string unreachable_url(const std::string& path) {
  asio::io_context io;
  // The system picks a free port, and closing the acceptor leaves it without a listener.
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = probe.local_endpoint().port();
  probe.close();
  return "https://127.0.0.1:" + std::to_string(port) + path;
}

}  // namespace zemko::update::testing
