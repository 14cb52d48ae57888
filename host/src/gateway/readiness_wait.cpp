#include "gateway/readiness_wait.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "gateway/descriptor.h"

namespace zemko::gateway {
namespace {

// The whole text must be a decimal number that fits 16 bits: "80" gives 80, while "80x", "+80",
// "65536" and an empty text give nothing.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return port;
}

// "a.b.c.d:port" or "[v6]:port" as a socket address; nothing for any other text.
std::optional<sockaddr_storage> parse_socket_address(const std::string& addr) {
  // Splitting at the last colon turns "[::1]:80" into "[::1]" and "80". An unbracketed "::1:80"
  // leaves "::1", which fails the IPv4 parse below and so yields nothing.
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  auto port = parse_port(std::string_view(addr).substr(colon + 1));
  if (!port) return std::nullopt;
  std::string host = addr.substr(0, colon);
  // Zero-filled, so the fields not set below, such as the IPv6 scope id, stay zero.
  sockaddr_storage storage{};
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6->sin6_addr) != 1)
      return std::nullopt;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(*port);
    return storage;
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return std::nullopt;
  v4->sin_family = AF_INET;
  v4->sin_port = htons(*port);
  return storage;
}

socklen_t address_length(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

bool connect_with_timeout(const sockaddr_storage& address, std::chrono::milliseconds timeout) {
  Descriptor socket(::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return false;
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address),
                address_length(address)) == 0) {
    return true;
  }
  if (errno != EINPROGRESS) return false;
  pollfd waiting{socket.fd(), POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  int error = 0;
  socklen_t length = sizeof error;
  return ready == 1 && ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
         error == 0;
}

bool connect_to_host_name(const std::string& addr) {
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return false;
  auto port = addr.substr(colon + 1);
  if (!parse_port(port)) return false;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(addr.substr(0, colon).c_str(), port.c_str(), &hints, &found) != 0) return false;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> results(found, &::freeaddrinfo);
  for (auto* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
    Descriptor socket(::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC,
                               candidate->ai_protocol));
    if (socket.fd() >= 0 && ::connect(socket.fd(), candidate->ai_addr, candidate->ai_addrlen) == 0)
      return true;
  }
  return false;
}

// A non-negative JSON integer equal to `pid`; fractions, strings and negatives never match.
bool names_process(const nlohmann::json& value, long pid) {
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>() == static_cast<std::uint64_t>(pid);
  return value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
         value.get<std::int64_t>() == pid;
}

}  // namespace

std::optional<std::string> read_ready_addr(const std::filesystem::path& readiness_file, long pid) {
  std::ifstream in(readiness_file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, malformed text gives a discarded value, which the object check
  // rejects.
  auto json = nlohmann::json::parse(text.str(), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  auto found_pid = json.find("pid");
  auto found_addr = json.find("addr");
  bool pid_matches = found_pid != json.end() && names_process(*found_pid, pid);
  if (!pid_matches || found_addr == json.end() || !found_addr->is_string()) return std::nullopt;
  return found_addr->get<std::string>();
}

bool can_connect(const std::string& addr, std::chrono::milliseconds connect_timeout) {
  if (auto literal = parse_socket_address(addr))
    return connect_with_timeout(*literal, connect_timeout);
  return connect_to_host_name(addr);
}

std::optional<std::string> wait_until_ready(const std::filesystem::path& readiness_file, long pid,
                                            const ReadinessTiming& timing, const GiveUp& give_up) {
  auto deadline = std::chrono::steady_clock::now() + timing.limit;
  // With a limit of 1000 ms, an interval of 300 ms and instant checks, rounds begin at 0, 300, 600
  // and 900 ms, and the last ends near 1200 ms. A limit of zero never reads the file.
  while (std::chrono::steady_clock::now() < deadline && !give_up()) {
    std::this_thread::sleep_for(timing.poll_interval);
    auto addr = read_ready_addr(readiness_file, pid);
    if (addr && can_connect(*addr, timing.connect_timeout)) return addr;
  }
  return std::nullopt;
}

}  // namespace zemko::gateway
