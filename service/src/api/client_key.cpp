/*
 * Reduces a client address to the text key under which limits and sign-in history are kept.
 */
#include "api/client_key.hpp"

#include <boost/asio/ip/address.hpp>

namespace zemko::api {

std::string client_key(const std::string& address) {
  namespace ip = boost::asio::ip;
  boost::system::error_code error;
  const ip::address parsed = ip::make_address(address, error);
  if (error || parsed.is_v4()) return address;
  const ip::address_v6 v6 = parsed.to_v6();
  if (v6.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, v6).to_string();
  ip::address_v6::bytes_type bytes = v6.to_bytes();
  // Bytes 8 to 15 are the lower half, so addresses differing only there share one key.
  for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
  return ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace zemko::api
