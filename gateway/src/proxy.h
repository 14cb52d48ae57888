#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <functional>

#include "account_keys.h"
#include "http_handler.h"
#include "proxy_route.h"
#include "provider_calls/upstream_connection.h"
#include "usage_spool/journal.h"

namespace zemko::gateway {

using usage_spool::UsageRecord;
using provider_calls::UpstreamPool;

// The largest request body the proxy forwards (a tool's request with its whole context and
// images); a larger one is answered 413.
constexpr std::uint64_t kProxyRequestBodyLimit = 32 * 1024 * 1024;
// The most header fields the gateway takes in one request or answer: the providers, their
// gateways and company tokens send blocks of several kilobytes.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

// What every proxied call shares: where the upstreams are, how their certificates are checked
// (against the system's store), the upstream connections kept open for reuse, the keys of the
// per-account routes, and where a metered call's record goes. `keep_record` is called
// on the gateway's thread and calls `kept` (from any thread) once the record is on disk or lost;
// the last piece of the answer waits for that, so a tool that got its whole answer has its
// record kept.
struct ProxyContext {
  explicit ProxyContext(Upstreams upstreams);

  Upstreams upstreams;
  boost::asio::ssl::context tls;
  UpstreamPool pool;
  AccountKeys keys;
  std::function<void(UsageRecord record, std::function<void()> kept)> keep_record;
};

// Forwards `request` to the route's upstream and relays the answer to `client` as it arrives,
// reading a decoded copy for the usage; a call whose answer reported usage becomes a record, and
// a successful call whose usage could not be read is logged. The request's body is moved on to
// the upstream. True when the client's connection may carry another request.
boost::asio::awaitable<bool> proxy_request(boost::beast::tcp_stream& client, Request& request,
                                           const ProxyRoute& route, ProxyContext& context);

// The gateway's own JSON answer for a request it cannot forward (`status`, `{"error": code}`).
Response proxy_error(const Request& request, http::status status, const char* code);

}  // namespace zemko::gateway
