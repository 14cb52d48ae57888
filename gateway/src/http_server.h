#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http_handler.h"
#include "proxy.h"

namespace zemko::gateway {

// Accepts connections on one endpoint on the io_context's thread: `/openai/…`, `/anthropic/…`
// and `/accounts/{id}/…` go to the proxy, everything else to handle_request. Construction binds
// and listens (throws boost::system::system_error on failure).
class HttpServer {
 public:
  HttpServer(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
             GatewayIdentity identity, ProxyContext& proxy);

  boost::asio::ip::tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }
  void set_addr(std::string addr) { identity_->addr = std::move(addr); }
  void start();
  // Stops accepting; connections already open finish their current exchange.
  void stop();

 private:
  void accept_next();

  boost::asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<GatewayIdentity> identity_;
  ProxyContext& proxy_;
};

}  // namespace zemko::gateway
