#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

namespace zemko::cdp {

// How the watcher waits for the debug port on 127.0.0.1 to become ready.
struct PortWatch {
  int port = 0;
  int attempts = 20;
  std::chrono::milliseconds pause{500};
};

// True when a TCP connection to 127.0.0.1:`port` opens within `timeout`; it is closed at once.
bool can_connect(int port, std::chrono::milliseconds timeout);

std::string listening_line(int port);
std::string not_ready_line(int port);

// True when 127.0.0.1:`port` answers a request for /json/version with 200 within `timeout`,
// which the debug port does once it relays to the web engine.
bool answers_discovery(int port, std::chrono::milliseconds timeout);

// Asks `ready` once per attempt, with a pause after each failed one, until it holds or the
// attempts run out, and writes one line saying which. Returns whether the port became ready.
bool watch_port(const PortWatch& watch, const std::function<bool()>& ready, std::ostream& out);

}  // namespace zemko::cdp
