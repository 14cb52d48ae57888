#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <span>
#include <string>

namespace zemko::gateway {

inline constexpr const char* kUsage =
    "usage: zemko-gateway web --gateway --no-open --addr HOST:PORT\n"
    "  HOST is a loopback address (127.0.0.1, [::1] or localhost), PORT 0 to 65535";

// The listening endpoint named by `web --gateway --no-open --addr HOST:PORT` (arguments after the
// program name), or nothing when the command line is anything else or HOST is not loopback.
std::optional<boost::asio::ip::tcp::endpoint> parse_command_line(std::span<const std::string> args);

}  // namespace zemko::gateway
