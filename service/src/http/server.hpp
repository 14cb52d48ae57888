#pragma once

#include <functional>
#include <memory>

#include "config.hpp"
#include "http/message.hpp"

namespace zemko::http {

struct Application {
  std::function<Response(Request&)> handle;
  // Whether a request may be handled on the network thread that read it: only work that never
  // waits (no password hash, no disk flush, no database server) is worth saving the hand-over
  // to a worker and back.
  std::function<bool(const Request&)> quick;
};

// HTTP(S) server: a few network threads, handlers on a bounded worker pool, body limit,
// read and idle timeouts, keep-alive, graceful stop on SIGTERM/SIGINT, one access-log line per
// request on standard output.
class Server {
 public:
  Server(const Settings& settings, Application application);
  ~Server();
  // The port actually bound (the one picked by the system when the settings ask for port 0).
  unsigned short port() const;
  // Binds, prints "listening on URL", serves until a stop signal, then finishes the requests in
  // flight and returns.
  void run();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zemko::http
