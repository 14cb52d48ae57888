#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/service_process.hpp"

namespace zemko::test {

// A client connection from a chosen loopback address, in plain socket calls so that the test
// decides every byte it sends and how long it waits for the answer.
class Connection {
 public:
  Connection(unsigned short port, const std::string& from, int receive_buffer = 0);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // False once the service has closed the connection.
  bool send(std::string_view bytes) const;

  // Whether the service has closed the connection (without waiting).
  bool closed() const;

  // What arrives up to `size` bytes within `patience`, or up to the service's close; up to `step`
  // bytes a read, with `pause` between reads (a slow reader).
  std::string receive(std::size_t size, std::chrono::seconds patience, std::size_t step = 65536,
                      std::chrono::milliseconds pause = std::chrono::milliseconds(0)) const;

  // The answer's head and body to a complete request: empty when the service closed instead.
  std::string answer(std::string_view request,
                     std::chrono::seconds patience = std::chrono::seconds(20)) const;

 private:
  int socket_;
};

// The access log line of the answer with `id`, once it is written; null when none comes.
nlohmann::json access_line(const ServiceProcess& service, const std::string& id);

}  // namespace zemko::test
