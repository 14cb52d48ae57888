#include "http/server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/range/iterator_range.hpp>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/access_log.hpp"
#include "http/client_address.hpp"
#include "http/connection_limits.hpp"
#include "http/incoming.hpp"
#include "http/metrics.hpp"
#include "http/request_id.hpp"
#include "http/tls_context.hpp"
#include "relay/relay.hpp"

namespace zemko::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = net::ip::tcp;
using BeastRequest = WireRequest;
using BeastResponse = bhttp::response<bhttp::string_body>;

constexpr std::size_t drain_limit = 8 * 1024 * 1024;
constexpr auto stop_grace = std::chrono::seconds(10);
constexpr auto drain_poll = std::chrono::milliseconds(20);
// How relay calls show in the access log and the metrics: one label, whatever the account.
constexpr const char* relay_route = "/relay/v1/accounts/{id}";
// What a kept-alive connection reads while it waits for its next request.
constexpr std::size_t first_read = 4096;

std::string_view text(beast::string_view value) { return {value.data(), value.size()}; }

using AcceptStrand = net::strand<net::io_context::executor_type>;
using Acceptor = net::basic_socket_acceptor<tcp, AcceptStrand>;

// Pauses a listener after a failed accept (mostly: out of descriptors, which stays so until
// connections end) instead of trying again at once, for longer while the failures go on, and
// says so once per run of failures.
class AcceptPause {
 public:
  AcceptPause(AcceptStrand& strand, std::string listener)
      : timer_(strand), listener_(std::move(listener)) {}

  template <typename Retry>
  void after_failure(const beast::error_code& error, Retry retry) {
    if (delay_ == std::chrono::milliseconds(0)) {
      std::fprintf(stderr,
                   "zemko-service: accepting %s connections failed (%s); trying again with "
                   "pauses until it works\n",
                   listener_.c_str(), error.message().c_str());
      std::fflush(stderr);
    }
    delay_ = std::clamp(delay_ * 2, first_delay, longest_delay);
    timer_.expires_after(delay_);
    timer_.async_wait([retry](beast::error_code) { retry(); });
  }

  void after_success() { delay_ = std::chrono::milliseconds(0); }

 private:
  static constexpr std::chrono::milliseconds first_delay{50};
  static constexpr std::chrono::milliseconds longest_delay{1000};
  net::basic_waitable_timer<std::chrono::steady_clock, net::wait_traits<std::chrono::steady_clock>,
                            AcceptStrand>
      timer_;
  std::string listener_;
  std::chrono::milliseconds delay_{0};
};

}  // namespace

struct Server::State {
  State(const Settings& s, Application a)
      : settings(s),
        application(std::move(a)),
        network(network_loops(s.io_threads)),
        ioc(*network.front()),
        workers(s.workers),
        quick_lane(quick_threads),
        accept_strand(net::make_strand(ioc)),
        acceptor(accept_strand),
        metrics_acceptor(accept_strand),
        accept_pause(accept_strand, "client"),
        metrics_accept_pause(accept_strand, "metrics"),
        signals(accept_strand, SIGTERM, SIGINT),
        drain_timer(ioc) {}

  const Settings& settings;
  Application application;
  // Before the network: they are destroyed after every session that logs to or holds a place in
  // them.
  AccessLog access_log;
  ConnectionLimits connections{settings.max_connections, settings.max_connections_per_address,
                               settings.trusted_proxies};
  // One event loop per network thread, each connection on one of them: a connection's events
  // never wake another thread, and a loop takes no lock against other threads.
  std::vector<std::unique_ptr<net::io_context>> network;
  // The first loop, which also accepts, watches the stop signal and serves the metrics.
  net::io_context& ioc;
  std::size_t next_loop = 0;
  net::thread_pool workers;
  net::thread_pool quick_lane;
  std::optional<net::ssl::context> tls;
  // Accepting and the stop signal's close of the acceptors run on one strand: an acceptor must
  // not be closed on one thread while another starts the next accept.
  AcceptStrand accept_strand;
  Acceptor acceptor;
  Acceptor metrics_acceptor;
  AcceptPause accept_pause;
  AcceptPause metrics_accept_pause;
  RequestMetrics request_metrics;
  net::basic_signal_set<AcceptStrand> signals;
  net::steady_timer drain_timer;
  std::atomic<int> in_flight{0};
  std::atomic<bool> stopping{false};

  // The request as the handlers see it, with the address of the client behind any trusted proxy.
  Request read_request(BeastRequest& request, const std::string& peer) const {
    std::string client = client_of(request, peer);
    Request mine = to_request(request);
    mine.client = std::move(client);
    return mine;
  }

  // The address of the client: the peer's, or the one a trusted proxy forwarded.
  std::string client_of(const BeastRequest& request, const std::string& peer) const {
    std::vector<std::string_view> forwarded;
    for (const auto& field : boost::make_iterator_range(request.equal_range("X-Forwarded-For"))) {
      forwarded.push_back(text(field.value()));
    }
    return client_address(peer, forwarded, settings.trusted_proxies);
  }

  struct Answer {
    BeastResponse response;
    std::string route;
    // Whether the body follows the head in pieces (see Response::pieces); none for HEAD.
    bool streamed = false;
    BodyPieces pieces;
  };

  static std::vector<std::unique_ptr<net::io_context>> network_loops(unsigned count) {
    std::vector<std::unique_ptr<net::io_context>> loops;
    for (unsigned i = 0; i < std::max(count, 1u); ++i)
      loops.push_back(std::make_unique<net::io_context>(1));
    return loops;
  }

  // The loop for a new connection, in turns. Only the accepting strand calls it.
  net::io_context& loop_for_connection() { return *network[next_loop++ % network.size()]; }

  void stop_network() {
    for (auto& loop : network) loop->stop();
  }

  Answer answer(Request& mine, const BeastRequest& request) {
    Response response = application.handle(mine);
    BeastResponse head_and_body = to_beast(response, request);
    const bool streamed = static_cast<bool>(response.pieces);
    BodyPieces pieces;
    if (request.method() != bhttp::verb::head) pieces = std::move(response.pieces);
    return {std::move(head_and_body),
            response.route.empty() ? route_name::unmatched : response.route, streamed,
            std::move(pieces)};
  }

  BeastResponse to_beast(const Response& mine, const BeastRequest& request) const {
    BeastResponse response{static_cast<bhttp::status>(mine.status), request.version()};
    if (!mine.content_type.empty()) response.set(bhttp::field::content_type, mine.content_type);
    for (const auto& [name, value] : mine.headers) response.insert(name, value);
    if (mine.pieces) {
      // The length is known only at the end: chunks, or for HTTP/1.0 the connection's close.
      response.keep_alive(request.version() >= 11 && request.keep_alive() && !stopping);
      if (request.version() >= 11) response.chunked(true);
      return response;
    }
    response.body() = mine.body;
    response.keep_alive(request.keep_alive() && !stopping);
    response.prepare_payload();
    // The answer to HEAD keeps the GET answer's length and leaves its body out.
    if (request.method() == bhttp::verb::head) response.body().clear();
    return response;
  }
};

namespace {

template <typename Stream>
constexpr bool is_tls = !std::is_same_v<Stream, beast::tcp_stream>;

template <typename Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  template <typename... StreamArgs>
  Session(Server::State& state, tcp::socket&& socket, std::string peer,
          ConnectionLimits::Place place, StreamArgs&... args)
      : state_(state),
        stream_(std::move(socket), args...),
        peer_(std::move(peer)),
        place_(std::move(place)) {}

  void start() {
    net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
      // A new connection gets the read timeout for its handshake and first request together:
      // opening one and sending nothing is a slow request, not a pause between requests.
      beast::get_lowest_layer(self->stream_).expires_after(self->state_.settings.read_timeout);
      if constexpr (is_tls<Stream>) {
        self->stream_.async_handshake(net::ssl::stream_base::server,
                                      [self](beast::error_code error) {
                                        if (!error) self->read_header();
                                      });
      } else {
        self->read_header();
      }
    });
  }

 private:
  // Waits up to the idle timeout for the next request on a kept-alive connection; its first
  // bytes start the read timeout.
  void await_request() {
    auto& socket = beast::get_lowest_layer(stream_);
    if (buffer_.size() > 0) {
      socket.expires_after(state_.settings.read_timeout);
      return read_header();
    }
    socket.expires_after(state_.settings.idle_timeout);
    stream_.async_read_some(
        buffer_.prepare(first_read),
        [self = this->shared_from_this()](beast::error_code error, std::size_t bytes) {
          if (error) return;
          self->buffer_.commit(bytes);
          beast::get_lowest_layer(self->stream_).expires_after(self->state_.settings.read_timeout);
          self->read_header();
        });
  }

  // Reads a request within the time the caller set: the head, then the body.
  void read_header() {
    parser_.emplace();
    limit_request(*parser_);
    // Relay calls carry a tool's whole context; which call this is shows once the head is read.
    if (state_.application.relay) parser_->body_limit(relay::relay_body_limit);
    bhttp::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code error, std::size_t) {
          // A declared length over the limit is refused as soon as the header is read.
          if (error) return self->on_read(error);
          if (!framing_is_clear(self->parser_->get())) {
            return self->refuse(bhttp::status::bad_request);
          }
          if (!self->relayed(self->parser_->get()) && !self->keep_own_body_limit()) {
            return self->refuse(bhttp::status::payload_too_large);
          }
          self->read_body();
        });
  }

  bool relayed(const WireRequest::header_type& header) const {
    return state_.application.relay && relay::is_relay_call(text(header.target()));
  }

  // Holds a request that is not relayed to the service's own body limit.
  bool keep_own_body_limit() {
    const auto length = parser_->content_length();
    if (length && *length > body_limit) return false;
    parser_->body_limit(body_limit);
    return true;
  }

  void read_body() {
    started_ = std::chrono::steady_clock::now();
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                        self->on_read(error);
                      });
  }

  void on_read(beast::error_code error) {
    if (error == bhttp::error::body_limit) return refuse(bhttp::status::payload_too_large);
    if (error == bhttp::error::header_limit) {
      return refuse(bhttp::status::request_header_fields_too_large);
    }
    // Both a length and a coding: which one frames the body is in doubt.
    if (error == bhttp::error::bad_content_length || error == bhttp::error::bad_transfer_encoding) {
      return refuse(bhttp::status::bad_request);
    }
    if (is_malformed(error)) return refuse(bhttp::status::bad_request, route_name::malformed);
    if (error) return;
    BeastRequest request = parser_->release();
    method_ = std::string(request.method_string());
    request_id_ = request_id(text(request["X-Request-Id"]));
    if (relayed(request)) return relay(std::move(request));
    Request mine = state_.read_request(request, peer_);
    mine.request_id = request_id_;
    client_ = mine.client;
    ++state_.in_flight;
    // Handlers may wait on the database: the network threads only read and write.
    auto& lane = state_.application.quick(mine) ? state_.quick_lane : state_.workers;
    net::post(lane, [self = this->shared_from_this(), request = std::move(request),
                     mine = std::move(mine)]() mutable {
      Server::State::Answer answer = self->state_.answer(mine, request);
      net::post(self->stream_.get_executor(),
                [self, answer = std::move(answer)]() mutable { self->write(std::move(answer)); });
    });
  }

  // Hands the call to the relay, which answers on this connection as the provider's answer
  // arrives.
  void relay(BeastRequest&& request) {
    client_ = state_.client_of(request, peer_);
    ++state_.in_flight;
    relay_request_ = std::move(request);
    net::co_spawn(stream_.get_executor(),
                  state_.application.relay->serve(stream_, relay_request_, client_, request_id_,
                                                  state_.workers.get_executor()),
                  [self = this->shared_from_this()](std::exception_ptr failure, relay::CallEnd end) {
                    self->after_relay(failure, end);
                  });
  }

  void after_relay(std::exception_ptr failure, relay::CallEnd end) {
    relay_request_ = {};
    const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started_);
    if (failure) end = relay::CallEnd{500, end.bytes, false};
    state_.access_log.record({request_id_, client_, method_label(method_), relay_route,
                              end.status, duration, end.bytes});
    state_.request_metrics.record(method_, relay_route, end.status, duration);
    --state_.in_flight;
    if (end.keep_alive && !state_.stopping) return await_request();
    close();
  }

  // Answers a request over a size limit, of doubtful framing or malformed without reading the
  // rest of it, and closes. The head may be read only in part: its version is then unknown.
  void refuse(bhttp::status status, const char* route = route_name::refused) {
    started_ = std::chrono::steady_clock::now();
    const auto& header = parser_->get();
    method_ = std::string(header.method_string());
    request_id_ = request_id(text(header["X-Request-Id"]));
    client_ = peer_;
    ++state_.in_flight;
    BeastResponse response{status, header.version() == 10 ? 10 : 11};
    response.set(bhttp::field::content_type, "application/json");
    response.body() = R"({"error":"invalid_request"})";
    response.keep_alive(false);
    response.prepare_payload();
    draining_ = true;
    write({std::move(response), route, false, nullptr});
  }

  // Reads and drops what the peer still sends after a refusal, so that closing does not reset
  // the connection before the peer has read the answer.
  void drain() {
    if (drained_ >= drain_limit) return close();
    stream_.async_read_some(net::buffer(discard_), [self = this->shared_from_this()](
                                                       beast::error_code error, std::size_t bytes) {
      self->drained_ += bytes;
      if (error) return self->close();
      self->drain();
    });
  }

  void write(Server::State::Answer&& answer) {
    route_ = std::move(answer.route);
    answer.response.set("X-Request-Id", request_id_);
    response_ = std::make_shared<BeastResponse>(std::move(answer.response));
    serializer_.emplace(*response_);
    written_ = 0;
    if (answer.streamed) {
      pieces_ = std::move(answer.pieces);
      return write_head();
    }
    write_some();
  }

  // The head of a streamed answer, then its pieces (none for HEAD).
  void write_head() {
    beast::get_lowest_layer(stream_).expires_after(state_.settings.idle_timeout);
    bhttp::async_write_header(
        stream_, *serializer_,
        [self = this->shared_from_this()](beast::error_code error, std::size_t bytes) {
          self->serializer_.reset();
          self->written_ += bytes;
          if (error || !self->pieces_) return self->end_stream(error);
          self->produce_piece();
        });
  }

  // Asks for the next piece on a worker: making it may read the database.
  void produce_piece() {
    net::post(state_.workers, [self = this->shared_from_this()] {
      std::optional<std::string> piece;
      bool failed = false;
      try {
        piece = self->pieces_();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "zemko-service: request %s: its streamed answer failed: %s\n",
                     self->request_id_.c_str(), error.what());
        failed = true;
      }
      net::post(self->stream_.get_executor(), [self, piece = std::move(piece), failed]() mutable {
        self->send_piece(std::move(piece), failed);
      });
    });
  }

  // Writes a piece and asks for the next once it is written, so that a client reading slowly
  // slows the making; the last chunk after the last piece. A failed piece ends the connection
  // without the last chunk, so that the client sees the body cut short.
  void send_piece(std::optional<std::string> piece, bool failed) {
    if (failed) return end_stream(net::error::operation_aborted);
    if (piece && piece->empty()) return produce_piece();
    const bool chunked = response_->chunked();
    const bool last = !piece;
    if (last) {
      pieces_ = nullptr;
      frame_ = chunked ? "0\r\n\r\n" : "";
    } else {
      frame_ = chunked ? chunk_of(*piece) : std::move(*piece);
    }
    beast::get_lowest_layer(stream_).expires_after(state_.settings.idle_timeout);
    net::async_write(
        stream_, net::buffer(frame_),
        [self = this->shared_from_this(), last](beast::error_code error, std::size_t bytes) {
          self->written_ += bytes;
          if (error || last) return self->end_stream(error);
          self->produce_piece();
        });
  }

  static std::string chunk_of(const std::string& piece) {
    std::array<char, 24> size{};
    const int length = std::snprintf(size.data(), size.size(), "%zx\r\n", piece.size());
    std::string chunk;
    chunk.reserve(static_cast<std::size_t>(length) + piece.size() + 2);
    chunk.append(size.data(), static_cast<std::size_t>(length)).append(piece).append("\r\n");
    return chunk;
  }

  void end_stream(beast::error_code error) {
    pieces_ = nullptr;
    frame_ = {};
    on_write(error, written_);
  }

  // Sends the answer piece by piece: it may take as long as the client keeps reading it, but a
  // client that stops reading for the idle timeout lets go of its connection. (The system's send
  // buffer takes megabytes before a piece has to wait, so a slow reader may well pause for
  // seconds between pieces.)
  void write_some() {
    beast::get_lowest_layer(stream_).expires_after(state_.settings.idle_timeout);
    bhttp::async_write_some(
        stream_, *serializer_,
        [self = this->shared_from_this()](beast::error_code error, std::size_t bytes) {
          self->written_ += bytes;
          if (!error && !self->serializer_->is_done()) return self->write_some();
          self->serializer_.reset();
          self->on_write(error, self->written_);
        });
  }

  void on_write(beast::error_code error, std::size_t bytes) {
    const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started_);
    const unsigned status = response_->result_int();
    state_.access_log.record(
        {request_id_, client_, method_label(method_), route_, status, duration, bytes});
    state_.request_metrics.record(method_, route_, status, duration);
    const bool keep_alive = response_->keep_alive();
    response_.reset();
    --state_.in_flight;
    if (error) return;
    if (keep_alive) return await_request();
    if (draining_) return drain();
    close();
  }

  void close() {
    if constexpr (is_tls<Stream>) {
      beast::get_lowest_layer(stream_).expires_after(state_.settings.read_timeout);
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
    } else {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
  }

  Server::State& state_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  BeastRequest relay_request_;
  std::shared_ptr<BeastResponse> response_;
  std::optional<bhttp::response_serializer<bhttp::string_body>> serializer_;
  std::size_t written_ = 0;
  BodyPieces pieces_;
  std::string frame_;
  std::string peer_;
  ConnectionLimits::Place place_;
  std::string client_;
  std::string method_;
  std::string request_id_;
  std::string route_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  bool draining_ = false;
  std::size_t drained_ = 0;
  std::array<char, 16 * 1024> discard_{};
};

// The peer's address and a place for its connection; nothing when the peer is gone already or
// a cap is reached: then the socket closes at once, unread.
std::optional<std::pair<std::string, ConnectionLimits::Place>> admit(Server::State& state,
                                                                     const tcp::socket& socket) {
  beast::error_code error;
  const auto peer = socket.remote_endpoint(error);
  if (error) return std::nullopt;
  std::string address = canonical_address(peer.address());
  auto place = state.connections.admit(address);
  if (!place) return std::nullopt;
  return std::make_pair(std::move(address), std::move(*place));
}

void start_session(Server::State& state, tcp::socket&& socket) {
  auto admitted = admit(state, socket);
  if (!admitted) return;
  auto& [peer, place] = *admitted;
  if (state.tls) {
    std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
        state, std::move(socket), std::move(peer), std::move(place), *state.tls)
        ->start();
  } else {
    std::make_shared<Session<beast::tcp_stream>>(state, std::move(socket), std::move(peer),
                                                 std::move(place))
        ->start();
  }
}

void accept_next(Server::State& state) {
  state.acceptor.async_accept(
      state.loop_for_connection(), [&state](beast::error_code error, tcp::socket socket) {
        if (!state.acceptor.is_open()) return;
        if (error) return state.accept_pause.after_failure(error, [&state] { accept_next(state); });
        state.accept_pause.after_success();
        start_session(state, std::move(socket));
        accept_next(state);
      });
}

// One request to the metrics address, answered and closed: GET (or HEAD) /metrics, else 404.
class MetricsSession : public std::enable_shared_from_this<MetricsSession> {
 public:
  MetricsSession(Server::State& state, tcp::socket&& socket, ConnectionLimits::Place place)
      : state_(state), stream_(std::move(socket)), place_(std::move(place)) {}

  void start() {
    limit_request(parser_);
    stream_.expires_after(state_.settings.read_timeout);
    bhttp::async_read(stream_, buffer_, parser_,
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                        if (!error) self->answer();
                      });
  }

 private:
  void answer() {
    const auto& request = parser_.get();
    const auto target = request.target();
    const bool head = request.method() == bhttp::verb::head;
    const bool metrics = (request.method() == bhttp::verb::get || head) &&
                         target.substr(0, target.find('?')) == "/metrics";
    response_.version(request.version());
    response_.result(metrics ? bhttp::status::ok : bhttp::status::not_found);
    response_.set(bhttp::field::content_type,
                  metrics ? "text/plain; version=0.0.4; charset=utf-8" : "text/plain");
    response_.body() = metrics ? state_.request_metrics.render(state_.in_flight) : "not found\n";
    response_.keep_alive(false);
    response_.prepare_payload();
    if (head) response_.body().clear();
    bhttp::async_write(stream_, response_,
                       [self = shared_from_this()](beast::error_code, std::size_t) {
                         beast::error_code ignored;
                         self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                       });
  }

  Server::State& state_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  RequestParser parser_;
  BeastResponse response_;
  ConnectionLimits::Place place_;
};

void accept_metrics(Server::State& state) {
  state.metrics_acceptor.async_accept(net::make_strand(state.ioc), [&state](beast::error_code error,
                                                                            tcp::socket socket) {
    if (!state.metrics_acceptor.is_open()) return;
    if (error) {
      return state.metrics_accept_pause.after_failure(error, [&state] { accept_metrics(state); });
    }
    state.metrics_accept_pause.after_success();
    if (auto admitted = admit(state, socket)) {
      std::make_shared<MetricsSession>(state, std::move(socket), std::move(admitted->second))
          ->start();
    }
    accept_metrics(state);
  });
}

// `host` is an address, an IPv6 one maybe in brackets as in URLs ("[::]"). A refusal names the
// setting and the address, so that an operator sees which one to change.
void open_listener(Acceptor& acceptor, const char* setting, std::string_view host,
                   unsigned short port) {
  const std::string named = std::string(host) + ":" + std::to_string(port);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  try {
    const tcp::endpoint endpoint{net::ip::make_address(host), port};
    acceptor.open(endpoint.protocol());
    acceptor.set_option(net::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(net::socket_base::max_listen_connections);
  } catch (const boost::system::system_error& error) {
    throw std::runtime_error(std::string("cannot listen on ") + setting + " = " + named + ": " +
                             error.code().message() +
                             " (another program may hold it: choose a free address)");
  }
}

// Stops accepting, lets the requests in flight finish (up to a grace period), then stops.
void drain(Server::State& state, std::chrono::steady_clock::time_point deadline) {
  if (state.in_flight == 0 || std::chrono::steady_clock::now() >= deadline) {
    state.stop_network();
    return;
  }
  state.drain_timer.expires_after(drain_poll);
  state.drain_timer.async_wait([&state, deadline](beast::error_code) { drain(state, deadline); });
}

}  // namespace

Server::Server(const Settings& settings, Application application)
    : state_(std::make_unique<State>(settings, std::move(application))) {
  if (settings.tls()) state_->tls.emplace(make_tls_context(settings));
  open_listener(state_->acceptor, "listen", settings.listen_host, settings.listen_port);
  if (settings.metrics()) {
    open_listener(state_->metrics_acceptor, "metrics-listen", settings.metrics_host,
                  settings.metrics_port);
  }
}

Server::~Server() = default;

unsigned short Server::port() const { return state_->acceptor.local_endpoint().port(); }

void Server::run() {
  State& state = *state_;
  state.signals.async_wait([&state](beast::error_code error, int) {
    if (error) return;
    state.stopping = true;
    beast::error_code ignored;
    state.acceptor.close(ignored);
    state.metrics_acceptor.close(ignored);
    drain(state, std::chrono::steady_clock::now() + stop_grace);
  });
  accept_next(state);
  // Standard output carries the access log alone, as JSON lines; these notes go to the other
  // stream.
  std::fprintf(stderr, "zemko-service listening on %s://%s:%u\n", state.tls ? "https" : "http",
               state.settings.listen_host.c_str(), state.acceptor.local_endpoint().port());
  if (state.metrics_acceptor.is_open()) {
    accept_metrics(state);
    std::fprintf(stderr, "zemko-service metrics on http://%s:%u/metrics\n",
                 state.settings.metrics_host.c_str(),
                 state.metrics_acceptor.local_endpoint().port());
  }

  // A loop without connections yet must wait for them, not return: each runs until the stop.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> waiting;
  std::vector<std::thread> threads;
  for (auto& loop : state.network) {
    waiting.push_back(net::make_work_guard(*loop));
    if (loop != state.network.front()) threads.emplace_back([&loop] { loop->run(); });
  }
  state.ioc.run();
  for (auto& thread : threads) thread.join();
  state.workers.join();
  state.quick_lane.join();
  if (state.application.relay) state.application.relay->close_connections();
}

}  // namespace zemko::http
