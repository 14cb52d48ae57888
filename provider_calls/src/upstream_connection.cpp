/*
 * Opens connections to an upstream and keeps idle ones for reuse. Opening runs in a fixed order of
 * resolving, filtering addresses, connecting and, for https, the handshake; the first failure
 * fills in the reason and returns nothing. The pool never opens a connection itself: it hands out
 * one stored under the same origin or nothing. Its list stays sorted by the time of return, which
 * both expiry and the choice of the newest rely on.
 */
#include "provider_calls/upstream_connection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

#include "provider_calls/awaitable_error.h"

namespace zemko::provider_calls {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr auto kConnectTimeout = std::chrono::seconds(30);

// An idle connection is fit for the next request only while nothing has arrived on it: neither
// the peer's close nor bytes nobody asked for (a TLS alert, say).
bool quietly_open(UpstreamConnection& connection) {
  char byte;
  const auto got =
      ::recv(connection.tcp().socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // Peeking leaves any byte in the socket and does not block. A result of 0 is the peer's close
  // and 1 is unexpected data; only "would block" means a quiet, open connection.
  return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

asio::awaitable<std::optional<UpstreamConnection>> open_upstream_connection(
    const Upstream& upstream, ssl::context& tls, const AddressCheck& allowed,
    ConnectFailure& failure) {
  auto executor = co_await asio::this_coro::executor;
  beast::error_code error;
  tcp::resolver resolver(executor);
  auto resolved = co_await resolver.async_resolve(upstream.host, upstream.port, with(error));
  std::vector<tcp::endpoint> endpoints;
  if (!error) {
    for (const auto& entry : resolved) {
      if (!allowed || allowed(entry.endpoint().address())) endpoints.push_back(entry.endpoint());
    }
    // The name resolved but no address was let through; the caller still sees this as
    // upstream_unreachable.
    if (endpoints.empty()) error = asio::error::access_denied;
  }
  auto plain = std::make_unique<beast::tcp_stream>(executor);
  if (!error) {
    // The deadline stays on the stream after the connect, so whoever receives the connection must
    // set a new one before a long read.
    plain->expires_after(kConnectTimeout);
    co_await plain->async_connect(endpoints, with(error));
  }
  if (error) {
    failure = {"upstream_unreachable", "cannot reach " + upstream.host + ':' + upstream.port +
                                           ": " + error.message()};
    co_return std::nullopt;
  }
  // Each piece of a stream goes out as it comes; waiting to fill a segment would hold an event
  // back until the peer's delayed acknowledgement (40 ms on Linux).
  plain->socket().set_option(tcp::no_delay(true), error);
  // Failing to set the option is tolerated; left in place, the error would skip the handshake and
  // be reported as a TLS failure.
  error = {};
  if (!upstream.tls) co_return UpstreamConnection{std::move(plain), nullptr};

  auto secure = std::make_unique<UpstreamConnection::Secure>(std::move(*plain), tls);
  // Names the host in the handshake, so a server with several certificates can pick the right one.
  if (!SSL_set_tlsext_host_name(secure->native_handle(), upstream.host.c_str()))
    error.assign(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
  // Adds the host name check; whether a mismatch ends the handshake depends on the verify mode set
  // in `tls`, which is not changed here.
  secure->set_verify_callback(ssl::host_name_verification(upstream.host));
  // A fresh 30 seconds for the handshake; otherwise the time spent connecting would count against
  // it.
  beast::get_lowest_layer(*secure).expires_after(kConnectTimeout);
  if (!error) co_await secure->async_handshake(ssl::stream_base::client, with(error));
  if (error) {
    failure = {"upstream_tls_failed", "TLS with " + upstream.host + " failed: " + error.message()};
    co_return std::nullopt;
  }
  co_return UpstreamConnection{nullptr, std::move(secure)};
}

std::optional<UpstreamConnection> UpstreamPool::take(const Upstream& upstream) {
  close_expired();
  const std::string origin = upstream.origin();
  auto same = [&](const Idle& idle) { return idle.origin == origin; };
  // The most recently used first: it is the likeliest to be still open at the other end.
  for (;;) {
    auto newest = std::find_if(idle_.rbegin(), idle_.rend(), same);
    if (newest == idle_.rend()) return std::nullopt;
    // Moved out before the erase, which would otherwise close it along with its entry.
    auto connection = std::move(newest->connection);
    // A reverse iterator's base is one element further on, so stepping once first gives the
    // forward iterator to the same entry.
    idle_.erase(std::next(newest).base());
    // One that fails the test is closed as it goes out of scope, and the loop tries the next older
    // one.
    if (quietly_open(connection)) return connection;
  }
}

void UpstreamPool::give_back(const Upstream& upstream, UpstreamConnection connection) {
  close_expired();
  // Clears the deadline left from the last exchange, which has no meaning while the connection
  // sits idle.
  connection.tcp().expires_never();
  std::string origin = upstream.origin();
  auto same = [&](const Idle& idle) { return idle.origin == origin; };
  // At 64 for this origin, its oldest entry makes room; other origins' entries are not touched.
  if (static_cast<std::size_t>(std::count_if(idle_.begin(), idle_.end(), same)) >= kIdlePerUpstream)
    idle_.erase(std::find_if(idle_.begin(), idle_.end(), same));
  // Added at the end to keep the list oldest first. The origin is moved only here because the
  // lambda above refers to it.
  idle_.push_back({std::move(origin), std::move(connection), std::chrono::steady_clock::now()});
}

void UpstreamPool::close_expired() {
  const auto oldest_kept = std::chrono::steady_clock::now() - kIdleLimit;
  // With entries idle for 25, 21 and 5 seconds, the search stops at the third and the first two
  // are closed. This runs only from take and give_back, so an expired connection stays open until
  // the next such call.
  auto fresh = std::find_if(idle_.begin(), idle_.end(),
                            [&](const Idle& idle) { return idle.since >= oldest_kept; });
  idle_.erase(idle_.begin(), fresh);
}

}  // namespace zemko::provider_calls
