#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zemko::gateway {

struct ReadinessTiming {
  std::chrono::milliseconds limit;
  std::chrono::milliseconds poll_interval;
  std::chrono::milliseconds connect_timeout;
};

// The `addr` of `gateway.json` when the file names process `pid` (a non-negative JSON integer)
// and carries `addr` as a JSON string; nothing otherwise, including a file that cannot be read.
std::optional<std::string> read_ready_addr(const std::filesystem::path& readiness_file, long pid);

// Whether a TCP connection to `addr` can be made. A literal socket address ("1.2.3.4:80",
// "[::1]:80") is tried with `connect_timeout`; anything else is resolved as host name and port and
// the results are tried in order. The connection is closed at once.
bool can_connect(const std::string& addr, std::chrono::milliseconds connect_timeout);

// Asked before every poll of a readiness wait; true ends the wait at once, as not ready.
using GiveUp = std::function<bool()>;

// Polls `readiness_file` until it names process `pid` with an address that accepts a connection.
// The limit runs on the monotonic clock from the call and is checked only before each sleep, so a
// poll that begins before it runs to its end. Returns the address, or nothing once the limit
// passed or `give_up` said so.
std::optional<std::string> wait_until_ready(
    const std::filesystem::path& readiness_file, long pid, const ReadinessTiming& timing,
    const GiveUp& give_up = [] { return false; });

}  // namespace zemko::gateway
