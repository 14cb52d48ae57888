#include "cdp_server/debug_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace zemko::cdp {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Port 0 lets the system choose a free port, which `port()` reads back from the acceptor.
const tcp::endpoint kLoopback(net::ip::address_v4::loopback(), 0);

// The part of the web engine the relay talks to: accepts one connection on a loopback port,
// keeps the request head it receives, answers with `answer` and then echoes whatever follows.
class StandInEngine {
 public:
  explicit StandInEngine(std::string answer)
      : acceptor_(io_, kLoopback), answer_(std::move(answer)) {
    // The acceptor already listens by now, so a client may connect before the thread reaches its
    // accept.
    thread_ = std::thread([this] { serve(); });
  }
  // A connection of its own ends a wait for one that never came.
  ~StandInEngine() {
    boost::system::error_code ignored;
    // The temporary socket closes at once, so a `serve` still waiting in accept gets a connection,
    // fails to read a head and returns. If `serve` already has its connection, the join waits
    // until that one ends.
    tcp::socket(io_).connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  // The request head, or none when nothing connected within a second.
  std::optional<std::string> request() {
    // A future gives up its value once, so a test may fetch the head only one time. A test that
    // expects none spends the full second here.
    if (request_.wait_for(std::chrono::seconds(1)) != std::future_status::ready) return {};
    return request_.get();
  }

 private:
  void serve() {
    boost::system::error_code error;
    tcp::socket socket(io_);
    acceptor_.accept(socket, error);
    if (error) return;
    std::string head;
    // read_until may take in more than the head; `size` counts up to and including the blank line.
    // Bytes beyond it are kept in `rest` and echoed first, so early tunnel data is not lost.
    const std::size_t size = net::read_until(socket, net::dynamic_buffer(head), "\r\n\r\n", error);
    if (error) return;
    std::string rest = head.substr(size);
    head.resize(size);
    // Set before the answer is written, so a test that has read the answer finds the head ready.
    received_.set_value(head);
    net::write(socket, net::buffer(answer_), error);
    // Echoes what is held, then reads the next piece. A closed connection sets `error` and ends
    // the loop.
    for (char chunk[512]; !error;) {
      if (!rest.empty()) net::write(socket, net::buffer(rest), error);
      rest.assign(chunk, socket.read_some(net::buffer(chunk), error));
    }
  }

  net::io_context io_;
  tcp::acceptor acceptor_;
  std::string answer_;
  std::promise<std::string> received_;
  std::future<std::string> request_ = received_.get_future();
  std::thread thread_;
};

int free_port() { return free_loopback_port(); }

// Polls every 20 ms, for effects the proxy shows only some time after the client has acted. The
// condition is tested at least once, whatever the timeout.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class RelayedProxy {
 public:
  explicit RelayedProxy(int engine_port) : port_(free_port()), proxy_(port_, engine_port) {
    // A constructor cannot use ASSERT, so a failed listen is recorded and the test runs on.
    EXPECT_TRUE(proxy_.listen());
  }
  // Sends `request` as it stands and reads the answer until the proxy closes the connection.
  std::string exchange(const std::string& request) {
    tcp::socket socket = connect();
    net::write(socket, net::buffer(request));
    std::string answer;
    boost::system::error_code error;
    // The end of the stream arrives as an error and is expected here. A connection closed without
    // an answer therefore gives an empty string, which the limit test relies on.
    net::read(socket, net::dynamic_buffer(answer), error);
    return answer;
  }
  tcp::socket connect() {
    tcp::socket socket(io_);
    socket.connect({net::ip::address_v4::loopback(), static_cast<unsigned short>(port_)});
    return socket;
  }
  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string own_origin() const { return "http://localhost:" + std::to_string(port_); }

 private:
  net::io_context io_;
  // Declared before `proxy_`, which is constructed from it; members are initialised in declaration
  // order.
  int port_;
  DebugProxy proxy_;
};

const std::string kEngineAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n[]";

const std::string kSwitched =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

std::string get(std::string_view target, std::string_view headers) {
  // Each line in `headers` must bring its own line end; the last one added here is the blank line
  // that closes the head.
  return "GET " + std::string(target) + " HTTP/1.1\r\n" + std::string(headers) + "\r\n";
}

std::string upgrade(std::string_view host, std::string_view origin) {
  return "GET /devtools/page/0A1B HTTP/1.1\r\nHost: " + std::string(host) +
         "\r\nOrigin: " + std::string(origin) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

TEST(DebugProxy, RelaysAnAllowedRequestWithItsAnswer) {
  StandInEngine engine(kEngineAnswer);
  RelayedProxy proxy(engine.port());

  // `exchange` returns only once the connection has closed, so this also shows that the proxy ends
  // it after one answer.
  const std::string answer = proxy.exchange(get("/json/list", "Host: " + proxy.host() + "\r\n"));

  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\n[]")) << answer;
  const std::optional<std::string> relayed = engine.request();
  ASSERT_TRUE(relayed);
  EXPECT_TRUE(relayed->starts_with("GET /json/list HTTP/1.1\r\n")) << *relayed;
  EXPECT_NE(relayed->find("Host: " + proxy.host() + "\r\n"), std::string::npos) << *relayed;
  // One request per connection: a second one could not be checked before it reached the engine.
  EXPECT_NE(relayed->find("Connection: close\r\n"), std::string::npos) << *relayed;
}

TEST(DebugProxy, NamesItsOwnPortToTheEngineForAClientWithoutHost) {
  StandInEngine engine(kEngineAnswer);
  RelayedProxy proxy(engine.port());

  proxy.exchange("GET /json/version HTTP/1.1\r\n\r\n");

  const std::optional<std::string> relayed = engine.request();
  ASSERT_TRUE(relayed);
  EXPECT_NE(relayed->find("Host: " + proxy.host() + "\r\n"), std::string::npos) << *relayed;
}

TEST(DebugProxy, AnswersAnHttp10ClientInItsOwnVersion) {
  struct Case {
    const char* name;
    std::string engine_answer;
  };
  // The same two-byte body, once with a length and once in chunks. HTTP/1.0 has no chunked coding,
  // so both must reach the client with a Content-Length of 2.
  const Case cases[] = {
      {"length", kEngineAnswer},
      {"chunks",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
       "2\r\n[]\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    StandInEngine engine(c.engine_answer);
    RelayedProxy proxy(engine.port());

    const std::string answer = proxy.exchange("GET /json/version HTTP/1.0\r\n\r\n");

    EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 OK\r\n")) << c.name << ": " << answer;
    EXPECT_NE(answer.find("Content-Length: 2\r\n"), std::string::npos) << c.name << ": " << answer;
    EXPECT_EQ(answer.find("chunked"), std::string::npos) << c.name << ": " << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n[]")) << c.name << ": " << answer;
    const std::optional<std::string> relayed = engine.request();
    ASSERT_TRUE(relayed) << c.name;
    // The proxy speaks HTTP/1.1 to the engine even though the client asked in 1.0.
    EXPECT_TRUE(relayed->starts_with("GET /json/version HTTP/1.1\r\n")) << c.name << *relayed;
  }
}

TEST(DebugProxy, RefusesAForeignOriginWithoutReachingTheEngine) {
  StandInEngine engine(kSwitched);
  RelayedProxy proxy(engine.port());

  // The Host is the proxy's own, so only the Origin can cause the refusal.
  const std::string answer = proxy.exchange(upgrade(proxy.host(), "http://evil.example"));

  EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\norigin not allowed\n")) << answer;
  EXPECT_FALSE(engine.request());
}

TEST(DebugProxy, RefusesAReboundHostNameWithoutReachingTheEngine) {
  StandInEngine engine(kEngineAnswer);
  RelayedProxy proxy(engine.port());

  // The connection itself goes to the proxy's loopback address; only the Host header names another
  // site, as it would after DNS rebinding.
  const std::string answer = proxy.exchange(get("/json/list", "Host: evil.example:9222\r\n"));

  EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden\r\n")) << answer;
  EXPECT_FALSE(engine.request());
}

TEST(DebugProxy, AnswersBadGatewayWhileTheEngineIsNotListening) {
  // The port was free a moment ago and nothing is started on it, so the proxy's connection to the
  // engine fails.
  RelayedProxy proxy(free_port());

  const std::string answer = proxy.exchange(get("/json/version", "Host: " + proxy.host() + "\r\n"));

  EXPECT_TRUE(answer.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << answer;
}

TEST(DebugProxy, ClosesConnectionsPastItsLimitUntilOneEnds) {
  RelayedProxy proxy(free_port());
  // A refused request is answered without the engine.
  const std::string request = get("/json/list", "Host: evil.example:9222\r\n");
  std::vector<tcp::socket> idle;
  // These connects can succeed before the proxy has accepted them, hence the polling below. While
  // a slot is left, a probe gets its 403 and is not empty; with all slots held it is closed
  // without a byte.
  for (int i = 0; i < DebugProxy::kMaxConnections; ++i) idle.push_back(proxy.connect());
  // Once the proxy holds all of them, the next connection is closed unanswered.
  EXPECT_TRUE(wait_until([&] { return proxy.exchange(request).empty(); }, std::chrono::seconds(5)));

  // Frees one slot. The proxy notices the close on its own time, so the probe is repeated until it
  // is answered again.
  idle.front().close();

  EXPECT_TRUE(wait_until([&] { return proxy.exchange(request).starts_with("HTTP/1.1 403"); },
                         std::chrono::seconds(5)));
}

TEST(DebugProxy, TunnelsAnAcceptedWebSocketBothWays) {
  StandInEngine engine(kSwitched);
  RelayedProxy proxy(engine.port());
  tcp::socket socket = proxy.connect();

  net::write(socket, net::buffer(upgrade(proxy.host(), proxy.own_origin())));
  std::string received;
  const std::size_t head = net::read_until(socket, net::dynamic_buffer(received), "\r\n\r\n");
  net::write(socket, net::buffer(std::string_view("frame bytes")));
  // Reads only what is missing from the 11 bytes of "frame bytes". Anything that read_until took
  // in beyond the head is already in `received` and is subtracted.
  net::read(socket, net::dynamic_buffer(received),
            net::transfer_exactly(11 - (received.size() - head)));

  EXPECT_EQ(received.substr(0, head), kSwitched);
  EXPECT_EQ(received.substr(head), "frame bytes");
}

// The local and peer ports of every TCP socket this process has open, with its close-on-exec flag.
struct OpenSocket {
  int local_port;
  int peer_port;
  bool close_on_exec;
};

std::vector<OpenSocket> open_sockets() {
  std::vector<OpenSocket> sockets;
  // Linux lists the process's descriptors here, so the test sees the proxy's sockets without
  // access to its internals.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{}, peer{};
    socklen_t length = sizeof local;
    // getsockname fails for descriptors that are not sockets, such as the one open for this
    // directory; the family test leaves out sockets that are not IPv4.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET) {
      continue;
    }
    // The length is both input and output, so it is set again before the second call.
    length = sizeof peer;
    // A listener has no peer; getpeername fails for it and the port is recorded as 0.
    const bool connected = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
    sockets.push_back({ntohs(local.sin_port), connected ? ntohs(peer.sin_port) : 0,
                       (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0});
  }
  return sockets;
}

TEST(DebugProxy, OpensItsSocketsCloseOnExec) {
  StandInEngine engine(kSwitched);
  RelayedProxy proxy(engine.port());
  tcp::socket socket = proxy.connect();
  net::write(socket, net::buffer(upgrade(proxy.host(), proxy.own_origin())));
  std::string received;
  // Once the 101 head has arrived, the proxy holds its client and engine connections as well as
  // the listener, so all three are there to count.
  net::read_until(socket, net::dynamic_buffer(received), "\r\n\r\n");

  int proxy_sockets = 0;
  for (const OpenSocket& open : open_sockets()) {
    // The listener and the client's connection on the debug port, the connection to the engine.
    if (open.local_port != proxy.port() && open.peer_port != engine.port()) continue;
    ++proxy_sockets;
    EXPECT_TRUE(open.close_on_exec) << open.local_port << " -> " << open.peer_port;
  }
  EXPECT_EQ(proxy_sockets, 3);
}

}  // namespace
}  // namespace zemko::cdp
