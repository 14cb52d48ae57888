/*
 * Relays HTTP requests and WebSocket tunnels from a public loopback port to the engine's port,
 * after checking each request's target, Host and Origin. State accepts sockets and hands each to a
 * Connection, which reads one request, checks it, forwards it, relays the answer, and then closes
 * or pumps bytes both ways. All of these handlers run on one thread, so the connections and their
 * count need no lock. The constructor starts that thread, but no client is accepted until listen()
 * succeeds.
 */
#include "cdp_server/debug_proxy.h"

#include <fcntl.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cdp_server/origin_policy.h"

namespace zemko::cdp {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::uint64_t kRequestBodyLimit = 64 * 1024;
// The protocol description that the engine serves at /json/protocol is the largest answer.
constexpr std::uint64_t kResponseBodyLimit = 16 * 1024 * 1024;
constexpr std::size_t kTunnelChunk = 64 * 1024;
// Applies separately to reading the request, to the whole exchange with the engine, and to writing
// the answer.
constexpr auto kExchangeTimeout = std::chrono::seconds(10);
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

struct Ports {
  int public_port;
  int engine_port;
};

// Counts the open connections; only touched on the proxy's own thread.
struct ConnectionCount {
  int open = 0;
};

// Asio opens its sockets without close-on-exec; programs the host starts must not inherit them.
void close_on_exec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

// Collects all the fields of one name, so the check sees a repeated Host or Origin and not just
// the first. The views point into the request and last only as long as it is unchanged.
std::vector<std::string_view> values_of(const http::fields& fields, http::field name) {
  std::vector<std::string_view> values;
  for (auto [field, end] = fields.equal_range(name); field != end; ++field) {
    values.push_back(view(field->value()));
  }
  return values;
}

RequestIdentity identity_of(const http::request<http::string_body>& request) {
  return {view(request.target()), values_of(request, http::field::host),
          values_of(request, http::field::origin)};
}

// One client connection: one checked request, relayed with its answer; an accepted WebSocket
// upgrade turns the connection into a tunnel to the engine until either side ends it.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Ports ports, std::shared_ptr<ConnectionCount> count)
      : client_(std::move(socket)),
        engine_(client_.get_executor()),
        ports_(ports),
        count_(std::move(count)) {
    ++count_->open;
    close_on_exec(client_.socket().native_handle());
  }
  // Each pending handler holds a shared pointer to the connection, so this runs once the last of
  // them is gone, and the place under the connection cap becomes free.
  ~Connection() { --count_->open; }

  // The object must already be owned by a shared_ptr, or shared_from_this throws.
  void start() {
    request_parser_.header_limit(kHeaderLimit);
    request_parser_.body_limit(kRequestBodyLimit);
    client_.expires_after(kExchangeTimeout);
    http::async_read(client_, client_buffer_, request_parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       if (error) return self->answer(http::status::bad_request, "bad request");
                       self->check_request();
                     });
  }

 private:
  void check_request() {
    request_ = request_parser_.release();
    // A refused request is answered before any socket to the engine is opened.
    if (const auto reason = refusal_reason(identity_of(request_), ports_.public_port)) {
      return answer(http::status::forbidden, std::string(*reason));
    }
    // The engine names its WebSocket addresses after the Host header, so they point at this port.
    if (request_.count(http::field::host) == 0) {
      request_.set(http::field::host, "127.0.0.1:" + std::to_string(ports_.public_port));
    }
    // Has to come before the version is raised below: is_upgrade turns down anything under
    // HTTP/1.1, so an HTTP/1.0 request is not taken for an upgrade.
    upgrade_ = beast::websocket::is_upgrade(request_);
    // The engine speaks HTTP/1.1 only; an HTTP/1.0 client gets its answer in its own version.
    client_version_ = request_.version();
    request_.version(11);
    // Asks the engine to close after its one answer. An upgrade needs its Connection header as the
    // client sent it.
    if (!upgrade_) request_.keep_alive(false);
    connect_to_engine();
  }

  void connect_to_engine() {
    const tcp::endpoint engine(net::ip::address_v4::loopback(),
                               static_cast<unsigned short>(ports_.engine_port));
    beast::error_code error;
    // Opened by hand because async_connect would open the socket itself and start connecting
    // before the close-on-exec flag could be set.
    engine_.socket().open(tcp::v4(), error);
    if (error) return answer(http::status::bad_gateway, "web engine not reachable");
    close_on_exec(engine_.socket().native_handle());
    // This deadline is not renewed, so connecting, sending the request and reading the answer
    // share the ten seconds.
    engine_.expires_after(kExchangeTimeout);
    engine_.async_connect(engine, [self = shared_from_this()](beast::error_code error) {
      if (error) return self->answer(http::status::bad_gateway, "web engine not reachable");
      self->forward_request();
    });
  }

  void forward_request() {
    http::async_write(engine_, request_,
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                        if (error) return self->answer(http::status::bad_gateway, "relay failed");
                        self->read_response();
                      });
  }

  void read_response() {
    response_parser_.header_limit(kHeaderLimit);
    response_parser_.body_limit(kResponseBodyLimit);
    // An answer to HEAD may state a length but carries no body; without this the parser would wait
    // for one.
    if (request_.method() == http::verb::head) response_parser_.skip(true);
    http::async_read(engine_, engine_buffer_, response_parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       if (error) return self->answer(http::status::bad_gateway, "relay failed");
                       self->relay_response();
                     });
  }

  void relay_response() {
    response_ = response_parser_.release();
    // An upgrade the engine turns down is relayed like any other answer, and the connection then
    // closes.
    const bool tunnel = upgrade_ && response_.result() == http::status::switching_protocols;
    if (client_version_ < 11) {
      response_.version(client_version_);
      response_.prepare_payload();  // a length instead of chunks, which HTTP/1.0 does not know
    }
    if (!tunnel) response_.keep_alive(false);
    client_.expires_after(kExchangeTimeout);
    // The message is a member because it must stay alive until the write has finished.
    http::async_write(client_, response_,
                      [self = shared_from_this(), tunnel](beast::error_code error, std::size_t) {
                        if (error || !tunnel) return self->close();
                        self->start_tunnel();
                      });
  }

  // Used only while nothing has been sent to the client yet, so the text cannot land in the middle
  // of a relayed answer.
  void answer(http::status status, std::string reason) {
    response_ = {status, 11};
    response_.set(http::field::content_type, "text/plain; charset=utf-8");
    response_.body() = std::move(reason) + "\n";
    response_.keep_alive(false);
    // Takes the length from the body, so it must follow the body's assignment: \"bad request\"
    // plus the line break gives 12.
    response_.prepare_payload();
    client_.expires_after(kExchangeTimeout);
    http::async_write(
        client_, response_,
        [self = shared_from_this()](beast::error_code, std::size_t) { self->close(); });
  }

  // WebSocket frames pass unread both ways, with no time limit: a debugger may sit idle.
  void start_tunnel() {
    // The deadlines from the exchange are still set and would otherwise cut off an idle tunnel.
    client_.expires_never();
    engine_.expires_never();
    // Either buffer may already hold bytes that arrived right behind the handshake. pump sends
    // what is buffered before it reads, so they are not lost.
    pump(client_, engine_, client_buffer_);
    pump(engine_, client_, engine_buffer_);
  }

  // Writes what `buffer` holds to `to`, then reads more from `from`, until either side ends.
  void pump(beast::tcp_stream& from, beast::tcp_stream& to, beast::flat_buffer& buffer) {
    if (buffer.size() > 0) {
      // Each direction has its own buffer and alternates between one write and one read, so the
      // bytes stay in place while they are being sent.
      net::async_write(to, buffer.data(),
                       [self = shared_from_this(), &from, &to, &buffer](beast::error_code error,
                                                                        std::size_t written) {
                         if (error) return self->close();
                         buffer.consume(written);
                         self->pump(from, to, buffer);
                       });
      return;
    }
    from.async_read_some(buffer.prepare(kTunnelChunk),
                         [self = shared_from_this(), &from, &to, &buffer](beast::error_code error,
                                                                          std::size_t read) {
                           // The end of one side's data leaves the opposite direction running, so
                           // the rest of an answer can still arrive. Any other error ends both.
                           if (error == net::error::eof) return self->end_direction(to);
                           if (error) return self->close();
                           buffer.commit(read);
                           self->pump(from, to, buffer);
                         });
  }

  // One side finished sending: pass the end on, and close once both sides have finished.
  void end_direction(beast::tcp_stream& to) {
    beast::error_code ignored;
    to.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (++ended_directions_ == 2) close();
  }

  // Both directions may end up here, so it has to bear a second call; errors from sockets already
  // closed are ignored. Closing also cancels pending operations, whose handlers then let go of the
  // connection.
  void close() {
    beast::error_code ignored;
    client_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    client_.close();
    engine_.close();
  }

  // Must stay declared before engine_, which takes its executor from this stream during
  // construction.
  beast::tcp_stream client_;
  beast::tcp_stream engine_;
  Ports ports_;
  std::shared_ptr<ConnectionCount> count_;
  beast::flat_buffer client_buffer_;
  beast::flat_buffer engine_buffer_;
  http::request_parser<http::string_body> request_parser_;
  http::request<http::string_body> request_;
  http::response_parser<http::string_body> response_parser_;
  http::response<http::string_body> response_;
  bool upgrade_ = false;
  unsigned client_version_ = 11;
  int ended_directions_ = 0;
};

}  // namespace

struct DebugProxy::State {
  // The work guard keeps io.run() from returning while there is nothing to do, as in the time
  // before listen().
  explicit State(Ports p) : ports(p), work(net::make_work_guard(io)), accept_pause(io) {}

  void accept() {
    acceptor->async_accept([this](beast::error_code error, tcp::socket socket) {
      if (error == net::error::operation_aborted) return;
      if (error) return accept_later();  // out of descriptors, for one: wait for some to close
      // Above the cap the socket is not moved on, so it closes when this handler ends, and
      // accepting continues.
      if (count->open < DebugProxy::kMaxConnections) {
        std::make_shared<Connection>(std::move(socket), ports, count)->start();
      }
      accept();
    });
  }

  void accept_later() {
    accept_pause.expires_after(kAcceptPause);
    accept_pause.async_wait([this](beast::error_code error) {
      if (!error) accept();
    });
  }

  Ports ports;
  // Declared before the guard, the acceptor and the timer, which all refer to it and so are
  // destroyed first.
  net::io_context io;
  net::executor_work_guard<net::io_context::executor_type> work;
  // Shared, because connections held by unfinished handlers are destroyed together with `io`,
  // after this member is gone, and still lower the count.
  std::shared_ptr<ConnectionCount> count = std::make_shared<ConnectionCount>();
  std::mutex listening_mutex;
  // Empty until listen() succeeds, which also makes it the mark of whether the proxy is listening.
  std::optional<tcp::acceptor> acceptor;
  net::steady_timer accept_pause;
  std::thread thread;
};

DebugProxy::DebugProxy(int public_port, int engine_port)
    : state_(std::make_unique<State>(Ports{public_port, engine_port})) {
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

DebugProxy::~DebugProxy() {
  // Without the stop, the work guard would keep run() going and the join would never return. The
  // thread uses a bare pointer to the state, so it must have ended before the state is destroyed.
  state_->io.stop();
  state_->thread.join();
}

int free_loopback_port() {
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::v4());
  close_on_exec(acceptor.native_handle());
  // Port 0 lets the system choose a free port, which local_endpoint then reports.
  acceptor.bind(tcp::endpoint(net::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

bool DebugProxy::listen() {
  const std::lock_guard lock(state_->listening_mutex);
  // A repeated call succeeds without binding again.
  if (state_->acceptor) return true;
  const tcp::endpoint endpoint(net::ip::address_v4::loopback(),
                               static_cast<unsigned short>(state_->ports.public_port));
  // Kept local until all steps have succeeded. On failure it closes itself and the state stays
  // empty, so a later call can try again.
  tcp::acceptor acceptor(state_->io);
  beast::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) close_on_exec(acceptor.native_handle());
  // Has to be set before bind, so that old connections lingering on the port do not block it after
  // a restart.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) return false;
  state_->acceptor.emplace(std::move(acceptor));
  // The acceptor is used only on the proxy's thread from here on.
  net::post(state_->io, [state = state_.get()] { state->accept(); });
  // The first accept may still be waiting its turn on the proxy's thread, but the system already
  // queues clients that connect.
  return true;
}

}  // namespace zemko::cdp
