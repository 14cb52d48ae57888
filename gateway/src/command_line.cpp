/*
 * Accepts one fixed argument sequence and turns its last item into an endpoint. Each parser
 * returns nothing on bad input, and that result passes up unchanged, so the caller gets either a
 * complete loopback endpoint or nothing.
 */
#include "command_line.h"

#include <array>
#include <charconv>

namespace zemko::gateway {
namespace {

namespace ip = boost::asio::ip;

std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // Checking `end` refuses trailing text such as "80x"; "65536" does not fit the type and fails
  // through `error`.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return port;
}

std::optional<ip::address> parse_loopback_host(std::string_view host) {
  if (host == "localhost") return ip::address_v4::loopback();
  // Brackets are removed because the address parser takes "::1", not "[::1]".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  boost::system::error_code error;
  auto address = ip::make_address(std::string(host), error);
  if (error || !address.is_loopback()) return std::nullopt;
  return address;
}

std::optional<ip::tcp::endpoint> parse_listen_address(std::string_view text) {
  // The last colon separates the port: "[::1]:80" gives host "[::1]" and port "80".
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto host = text.substr(0, colon);
  // A bare IPv6 address must be bracketed, so "::1:80" is not taken for a host and a port.
  if (host.find(':') != std::string_view::npos && host.front() != '[') return std::nullopt;
  auto address = parse_loopback_host(host);
  auto port = parse_port(text.substr(colon + 1));
  if (!address || !port) return std::nullopt;
  return ip::tcp::endpoint(*address, *port);
}

}  // namespace

std::optional<ip::tcp::endpoint> parse_command_line(std::span<const std::string> args) {
  static const std::array<std::string_view, 4> kFixed = {"web", "--gateway", "--no-open", "--addr"};
  if (args.size() != kFixed.size() + 1) return std::nullopt;
  for (std::size_t i = 0; i < kFixed.size(); ++i) {
    if (args[i] != kFixed[i]) return std::nullopt;
  }
  return parse_listen_address(args.back());
}

}  // namespace zemko::gateway
