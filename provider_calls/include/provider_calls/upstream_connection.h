#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "provider_calls/upstream.h"

namespace zemko::provider_calls {

// One open connection to an upstream: plain for http://, over TLS for https://.
struct UpstreamConnection {
  using Plain = boost::beast::tcp_stream;
  using Secure = boost::beast::ssl_stream<Plain>;

  std::unique_ptr<Plain> plain;
  std::unique_ptr<Secure> secure;

  Plain& tcp() { return secure ? boost::beast::get_lowest_layer(*secure) : *plain; }
};

// Why no connection could be opened: `code` is "upstream_unreachable" or "upstream_tls_failed";
// `reason` says what happened, for the log (it names the host, never a secret).
struct ConnectFailure {
  const char* code = nullptr;
  std::string reason;
};

// Which resolved addresses a connection may go to; an empty check allows every one.
using AddressCheck = std::function<bool(const boost::asio::ip::address&)>;

// Resolves `upstream` once and connects to the first of its addresses that `allowed` lets
// through (never to another: the name is not looked up again), for https:// with the TLS
// handshake, its certificate checked against `tls` and its host name. Nothing when it fails,
// with `failure` filled in.
boost::asio::awaitable<std::optional<UpstreamConnection>> open_upstream_connection(
    const Upstream& upstream, boost::asio::ssl::context& tls, const AddressCheck& allowed,
    ConnectFailure& failure);

// Connections whose last answer ended cleanly, kept open for the next call to the same upstream:
// a call then pays no connect and no TLS handshake. Used from one thread only: a connection
// belongs to the event loop that opened it.
class UpstreamPool {
 public:
  // Longer than this idle and a connection is closed rather than reused: servers close idle
  // connections on their own schedule, and a request sent just as one does would be lost.
  static constexpr auto kIdleLimit = std::chrono::seconds(20);
  static constexpr std::size_t kIdlePerUpstream = 64;

  // An idle connection to `upstream` that the peer has not closed, if there is one.
  std::optional<UpstreamConnection> take(const Upstream& upstream);
  // Keeps a connection whose last answer was read whole and that the upstream keeps open.
  void give_back(const Upstream& upstream, UpstreamConnection connection);

 private:
  struct Idle {
    std::string origin;
    UpstreamConnection connection;
    std::chrono::steady_clock::time_point since;
  };

  void close_expired();

  std::vector<Idle> idle_;  // oldest first
};

}  // namespace zemko::provider_calls
