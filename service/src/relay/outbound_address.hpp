#pragma once

#include <boost/asio/ip/address.hpp>

namespace zemko::relay {

// Whether the relay may connect to `address`: a public unicast address. Refused are loopback,
// private, link-local, unique-local, carrier-grade NAT, benchmarking, documentation, multicast,
// reserved and "this network" ranges, and the IPv4-mapped, IPv4-compatible, NAT64 and 6to4 forms
// that carry one of them — whatever an owner's base URL resolves to.
bool is_public_address(const boost::asio::ip::address& address);

}  // namespace zemko::relay
