/*
 * Reduces addresses to one spelling and finds the client behind a chain of proxies. client_address
 * starts from the peer and steps leftwards through the forwarded entries, replacing the candidate
 * as long as the current one is listed as trusted. Entries pass through canonical_address first,
 * because listed compares plain strings.
 */
#include "http/client_address.hpp"

#include <algorithm>

namespace zemko::http {
namespace {

namespace ip = boost::asio::ip;

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool listed(const std::vector<std::string>& addresses, const std::string& address) {
  return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

}  // namespace

std::string canonical_address(const ip::address& address) {
  if (!address.is_v6()) return address.to_string();
  ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, v6).to_string();
  // A zone ("%eth0") only means something on the host that wrote it: it names no client.
  v6.scope_id(0);
  return v6.to_string();
}

std::string canonical_address(std::string_view text) {
  boost::system::error_code error;
  const auto address = ip::make_address(text, error);
  return error ? std::string() : canonical_address(address);
}

std::string client_address(const std::string& peer, const std::vector<std::string_view>& forwarded,
                           const std::vector<std::string>& trusted) {
  std::string client = peer;
  for (auto field = forwarded.rbegin(); field != forwarded.rend(); ++field) {
    std::string_view rest = *field;
    while (!rest.empty()) {
      // Tested before an entry is read, since an entry counts only if the hop that reported it is
      // trusted. With P and Q trusted, peer P and the field "A, B, Q" lead from P to Q to B, and B
      // is returned without reading A. When the entries run out, the last candidate is returned
      // even if it is trusted.
      if (!listed(trusted, client)) return client;
      const auto comma = rest.rfind(',');
      const std::string_view entry =
          trim_blanks(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
      // Empty list elements are allowed, and ignored.
      if (entry.empty()) continue;
      const std::string address = canonical_address(entry);
      if (address.empty()) return client;
      client = address;
    }
  }
  return client;
}

}  // namespace zemko::http
