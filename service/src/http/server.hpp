#pragma once

#include <functional>
#include <memory>

#include "config.hpp"
#include "http/message.hpp"

namespace zemko::relay {
class Relay;
}

namespace zemko::http {

struct Application {
  std::function<Response(Request&)> handle;
  // Whether a request is cheap and bounded whatever the data (a health probe): it is answered
  // by a thread of its own instead of the workers, so that it never queues behind slow handlers.
  std::function<bool(const Request&)> quick;
  // Serves the relay's calls, which stream; none: they are answered as any other path.
  relay::Relay* relay = nullptr;
};

// The threads answering quick requests. Each may hold a database connection beside the workers'.
inline constexpr unsigned quick_threads = 1;

// HTTP(S) server: a few network threads that never run a handler, handlers on a bounded worker
// pool (quick ones on a thread of their own), body limit, read and idle timeouts, keep-alive,
// graceful stop on SIGTERM/SIGINT, one access-log line per request on standard output. Answers
// with body pieces are streamed in chunks, each piece made on a worker after the previous one
// was written.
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
