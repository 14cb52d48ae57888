#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zemko::provider_calls {

// Where a provider's API is: `http` or `https`, a host, a port and a path prefix.
struct Upstream {
  bool tls = true;
  std::string host;
  std::string port;
  std::string base_path;  // without a trailing slash, empty for the root

  // The `Host` header for requests to it: the port only when it is not the scheme's own.
  std::string host_header() const;
  // Scheme, host and port: what a kept-open connection to it is filed under.
  std::string origin() const;
};

// `http://HOST[:PORT][/PATH]` or `https://…`; nothing for anything else (user info, query,
// fragment, an empty host or a bad port).
std::optional<Upstream> parse_upstream(std::string_view url);

}  // namespace zemko::provider_calls
