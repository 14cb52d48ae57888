#include "proxy_route.h"

#include <algorithm>
#include <stdexcept>

namespace zemko::gateway {
namespace {

boost::beast::string_view trimmed(boost::beast::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

Upstream upstream_from(const EnvironmentLookup& environment, const char* variable,
                       const char* fallback) {
  auto value = environment(variable);
  // A variable set to an empty string counts as unset.
  std::string url = value && !value->empty() ? *value : fallback;
  auto upstream = parse_upstream(url);
  if (!upstream)
    throw std::invalid_argument(std::string(variable) +
                                " is not an http:// or https:// address: " + url);
  return *upstream;
}

}  // namespace

std::string below(std::string_view base_path, std::string_view rest) {
  std::string target(base_path);
  if (rest.empty() || rest.front() == '?') target += '/';
  target += rest;
  return target;
}

Upstreams upstreams_from_environment(const EnvironmentLookup& environment) {
  return {upstream_from(environment, kOpenAiUpstreamVariable, kOpenAiDefaultUpstream),
          upstream_from(environment, kAnthropicUpstreamVariable, kAnthropicDefaultUpstream)};
}

std::optional<ProxyRoute> proxy_route(std::string_view target, const Upstreams& upstreams) {
  struct Prefix {
    std::string_view text;
    ApiFormat format;
    const Upstream& upstream;
  };
  const Prefix prefixes[] = {{"/openai", ApiFormat::openai, upstreams.openai},
                             {"/anthropic", ApiFormat::anthropic, upstreams.anthropic}};
  for (const auto& prefix : prefixes) {
    if (!target.starts_with(prefix.text)) continue;
    auto rest = target.substr(prefix.text.size());
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?') continue;
    return ProxyRoute{.format = prefix.format,
                      .upstream = prefix.upstream,
                      .target = below(prefix.upstream.base_path, rest)};
  }
  return std::nullopt;
}

bool is_loopback_host(std::string_view host) {
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    // A host shorter than the name gives a shorter head, which fails the comparison, so the substr
    // for the port below cannot run past the end.
    auto head = host.substr(0, name.size());
    if (!boost::beast::iequals(boost::beast::string_view(head.data(), head.size()),
                               boost::beast::string_view(name.data(), name.size())))
      continue;
    std::string_view port = host.substr(name.size());
    if (port.empty()) return true;
    // The size includes the colon, so one to five digits pass. A longer name such as
    // localhost.example stops here, as its next character is not a colon.
    if (port.front() != ':' || port.size() < 2 || port.size() > 6) return false;
    return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

bool may_come_from_a_page(const Request& request) {
  if (request.find(http::field::origin) != request.end() ||
      request.find("Sec-Fetch-Site") != request.end())
    return true;
  if (request.method() != http::verb::post) return false;
  // A missing Content-Type reads as empty, so a POST without one counts as possibly from a page.
  // Parameters are cut off first: application/json; charset=utf-8 still passes as JSON.
  const auto content_type = request[http::field::content_type];
  const auto media_type = content_type.substr(0, content_type.find(';'));
  return !boost::beast::iequals(trimmed(media_type), "application/json");
}

}  // namespace zemko::gateway
