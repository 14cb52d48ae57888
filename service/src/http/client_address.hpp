#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zemko::http {

// The text the service keys a client by: an IPv4-mapped IPv6 address (as a dual-stack listener
// sees IPv4 peers) as the IPv4 address it carries, anything else in its canonical form.
std::string canonical_address(const boost::asio::ip::address& address);
// The same for a text; empty when it is not an IP address.
std::string canonical_address(std::string_view text);

// The client behind a connection from `peer` (canonical): the peer itself unless it is one of
// the `trusted` proxies (canonical). Then the X-Forwarded-For fields, in the order received, are
// joined into one list, each proxy having appended the address it received from, and the list is
// walked from the right to the first address that is not a trusted proxy: whatever lies left of
// it was written by the client and proves nothing. An entry that is not an address ends the walk
// at the last trusted hop.
std::string client_address(const std::string& peer, const std::vector<std::string_view>& forwarded,
                           const std::vector<std::string>& trusted);

}  // namespace zemko::http
