/*
 * Talks to the service over plain blocking TCP sockets and finds what it logged about an answer.
 * Bytes leave through send and come back through receive; answer joins the two into one exchange.
 * These calls share one descriptor, and a receive timeout stays set on it until the next receive
 * replaces it.
 */
#include "support/wire.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zemko::test {

Connection::Connection(unsigned short port, const std::string& from, int receive_buffer)
    : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
  // Set before connect, because TCP agrees on its window scaling during the handshake.
  if (receive_buffer > 0) {
    setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  // The source port stays 0, so bind fixes only the address and the system picks a free port.
  sockaddr_in source{};
  source.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &source.sin_addr);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
  if (bind(socket_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      connect(socket_, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    // The destructor does not run when a constructor throws, so the descriptor is closed here.
    close(socket_);
    throw std::runtime_error("cannot connect from " + from);
  }
}

Connection::~Connection() { close(socket_); }

bool Connection::send(std::string_view bytes) const {
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would end the test process. A partial send also answers false.
  return ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

bool Connection::closed() const {
  char byte = 0;
  // Peeking leaves the byte for a later receive. 0 is an orderly close, EAGAIN an open but quiet
  // connection, and other errors, such as a reset, count as closed.
  const ssize_t got = recv(socket_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::string Connection::receive(std::size_t size, std::chrono::seconds patience, std::size_t step,
                                std::chrono::milliseconds pause) const {
  // The limit holds for each recv, so it bounds the silence between reads; zero would wait without
  // limit.
  const timeval timeout{static_cast<time_t>(patience.count()), 0};
  setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string bytes;
  std::vector<char> buffer(step);
  while (bytes.size() < size) {
    const ssize_t got = recv(socket_, buffer.data(), std::min(step, size - bytes.size()), 0);
    if (got <= 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
    std::this_thread::sleep_for(pause);
  }
  return bytes;
}

std::string Connection::answer(std::string_view request, std::chrono::seconds patience) const {
  if (!send(request)) return {};
  // The first byte may take all of the patience; after it, one second of silence ends the answer,
  // so a connection kept open does not hold the test.
  const std::string head = receive(1, patience);
  if (head.empty()) return {};
  return head + receive(64 * 1024, std::chrono::seconds(1));
}

nlohmann::json access_line(const ServiceProcess& service, const std::string& id) {
  // 250 polls 20 ms apart give the line about five seconds to appear.
  for (int poll = 0; poll < 250; ++poll) {
    std::istringstream lines(service.output());
    for (std::string line; std::getline(lines, line);) {
      // With exceptions off, a line that is not JSON, or only half written, parses to a discarded
      // value that is_object turns away.
      const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
      if (entry.is_object() && entry.value("request_id", "") == id) return entry;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

}  // namespace zemko::test
