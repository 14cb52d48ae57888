/*
 * Splits a provider's base URL into scheme, host, port and path prefix, and builds the Host header
 * and the pool key back from those parts. IPv6 hosts are stored without brackets, which
 * host_header puts back. The port is filled in even when the URL omits it, so a URL with the
 * default port spelled out gives the same origin as one without.
 */
#include "provider_calls/upstream.h"

#include <charconv>

namespace zemko::provider_calls {
namespace {

bool valid_port(std::string_view text) {
  unsigned port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole text must be digits: "8080x" stops before the end, and "70000" parses but is out of
  // range.
  return !text.empty() && error == std::errc{} && end == text.data() + text.size() && port > 0 &&
         port <= 65535;
}

}  // namespace

std::string Upstream::host_header() const {
  const bool own_port = port == (tls ? "443" : "80");
  // Only an IPv6 address has a colon in the host; without brackets its colons would run into the
  // port's, as in "[::1]:8443".
  const bool ipv6 = host.find(':') != std::string::npos;
  std::string name = ipv6 ? "[" + host + "]" : host;
  return own_port ? name : name + ":" + port;
}

std::string Upstream::origin() const {
  return (tls ? "https://" : "http://") + host_header();
}

std::optional<Upstream> parse_upstream(std::string_view url) {
  Upstream upstream;
  if (url.starts_with("https://")) {
    url.remove_prefix(8);
  } else if (url.starts_with("http://")) {
    upstream.tls = false;
    url.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  // Refused anywhere in the rest of the URL, path included, before it is split.
  if (url.find_first_of("?#@ \t") != std::string_view::npos) return std::nullopt;
  auto slash = url.find('/');
  auto authority = url.substr(0, slash);
  auto path = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
  while (path.ends_with('/')) path.remove_suffix(1);
  upstream.base_path = path;
  upstream.port = upstream.tls ? "443" : "80";
  // Brackets are handled first because the colons inside them do not introduce a port.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    upstream.host = authority.substr(1, close - 1);
    auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':') || !valid_port(rest.substr(1))) return std::nullopt;
      upstream.port = rest.substr(1);
    }
  } else {
    // An IPv6 address without brackets, such as ::1, leaves ":1" as its port and is refused.
    auto colon = authority.find(':');
    upstream.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      if (!valid_port(authority.substr(colon + 1))) return std::nullopt;
      upstream.port = authority.substr(colon + 1);
    }
  }
  if (upstream.host.empty()) return std::nullopt;
  return upstream;
}

}  // namespace zemko::provider_calls
