#include "cdp_server/origin_policy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace zemko::cdp {
namespace {

constexpr std::array<std::string_view, 3> kLoopbackNames = {"127.0.0.1", "localhost", "[::1]"};
constexpr std::array<std::string_view, 2> kOriginNames = {"127.0.0.1", "localhost"};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Host names are case-insensitive; the port must be the debug port itself, written out.
bool is_own_host(std::string_view host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  return std::ranges::any_of(kLoopbackNames, [&](std::string_view name) {
    return equals_ignoring_case(host, std::string(name) + suffix);
  });
}

// Browsers serialise origins in lower case, so only the exact spelling is the port's own.
bool is_own_origin(std::string_view origin, int port) {
  const std::string suffix = ":" + std::to_string(port);
  return std::ranges::any_of(kOriginNames, [&](std::string_view name) {
    return origin == "http://" + std::string(name) + suffix;
  });
}

}  // namespace

std::optional<std::string_view> refusal_reason(const RequestIdentity& request, int port) {
  // An absolute target names a host of its own that would take the place of the Host header.
  if (!request.target.starts_with('/')) return "request target not allowed";
  if (request.hosts.size() > 1) return "more than one Host header";
  if (request.hosts.size() == 1 && !is_own_host(request.hosts.front(), port)) {
    return "host not allowed";
  }
  if (request.origins.size() > 1) return "more than one Origin header";
  if (request.origins.size() == 1 && !is_own_origin(request.origins.front(), port)) {
    return "origin not allowed";
  }
  return std::nullopt;
}

}  // namespace zemko::cdp
