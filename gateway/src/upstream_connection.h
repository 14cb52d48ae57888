#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "proxy_route.h"

namespace zemko::gateway {

// One open connection to an upstream: plain for http://, over TLS for https://.
struct UpstreamConnection {
  using Plain = boost::beast::tcp_stream;
  using Secure = boost::beast::ssl_stream<Plain>;

  std::unique_ptr<Plain> plain;
  std::unique_ptr<Secure> secure;

  Plain& tcp() { return secure ? boost::beast::get_lowest_layer(*secure) : *plain; }
};

// Connects to `upstream` (for https:// with the TLS handshake, its certificate checked against
// `tls` and its host name). Nothing when it fails; `failure` then says which step failed
// ("upstream_unreachable" or "upstream_tls_failed") and the reason went to standard error.
boost::asio::awaitable<std::optional<UpstreamConnection>> open_upstream_connection(
    const Upstream& upstream, boost::asio::ssl::context& tls, const char*& failure);

// Connections whose last answer ended cleanly, kept open for the next call to the same upstream:
// a call then pays no connect and no TLS handshake. Used from the gateway's network thread only.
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
    const Upstream* upstream;
    UpstreamConnection connection;
    std::chrono::steady_clock::time_point since;
  };

  void close_expired();

  std::vector<Idle> idle_;  // oldest first
};

}  // namespace zemko::gateway
