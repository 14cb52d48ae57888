#pragma once

#include <memory>

namespace zemko::cdp {

// The debug port: listens on 127.0.0.1 at `public_port`, admits only requests that the origin
// policy serves and relays them, HTTP and WebSocket alike, to the web engine's own endpoint on
// 127.0.0.1 at `engine_port`. A refused request never reaches the engine. Runs on a thread of its
// own until destroyed.
class DebugProxy {
 public:
  // Connections past this many are closed unanswered until one ends.
  static constexpr int kMaxConnections = 64;

  DebugProxy(int public_port, int engine_port);
  ~DebugProxy();
  DebugProxy(const DebugProxy&) = delete;
  DebugProxy& operator=(const DebugProxy&) = delete;

  // Starts accepting on the public port, once; false while the port cannot be bound. Any thread.
  bool listen();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A port on 127.0.0.1 that was free a moment ago, for the engine's private endpoint.
// Throws std::system_error when none can be had.
int free_loopback_port();

}  // namespace zemko::cdp
