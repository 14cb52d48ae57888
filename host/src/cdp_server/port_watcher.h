#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace zemko::cdp {

// How the watcher waits for the debug port on 127.0.0.1.
struct PortWatch {
  int port = 0;
  int attempts = 20;
  std::chrono::milliseconds connect_timeout{500};
  std::chrono::milliseconds pause{500};
};

// True when a TCP connection to 127.0.0.1:`port` opens within `timeout`; it is closed at once.
bool can_connect(int port, std::chrono::milliseconds timeout);

std::string listening_line(int port);
std::string not_ready_line(int port);

// Tries the port until it accepts a connection or the attempts run out, and writes one line
// saying which. Returns whether the port was reached.
bool watch_port(const PortWatch& watch, std::ostream& out);

}  // namespace zemko::cdp
