#include "proxy.h"

#include <algorithm>
#include <array>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>

#include "provider_calls/answer_head.h"
#include "provider_calls/awaitable_error.h"
#include "provider_calls/content_decoder.h"

namespace zemko::gateway {
namespace {

using namespace provider_calls;

namespace asio = boost::asio;
namespace beast = boost::beast;

constexpr auto kClientWriteTimeout = std::chrono::minutes(1);
constexpr std::size_t kRelayStep = 16 * 1024;
// How much more of an answer is read after its tool left, for the usage at its end: the provider
// bills the call either way.
constexpr std::uint64_t kReadAfterLeaving = 64 * 1024 * 1024;

bool is_dropped(const ProxyRoute& route, std::string_view name) {
  return std::any_of(
      route.dropped_fields.begin(), route.dropped_fields.end(),
      [&](const std::string& dropped) { return equal_ignoring_case(dropped, name); });
}

// The request as the upstream gets it. Its body is moved, not copied: a tool's body may be tens
// of megabytes. `Expect` goes no further: the gateway has the whole body already.
Request upstream_request(Request& request, const ProxyRoute& route) {
  Request out(request.method(), route.target, 11);
  auto connection = view(request[http::field::connection]);
  for (const auto& field : request) {
    auto name = field.name_string();
    if (field.name() == http::field::host || field.name() == http::field::content_length ||
        field.name() == http::field::expect ||
        is_hop_by_hop(field.name(), view(name), connection) || is_dropped(route, view(name)))
      continue;
    if (field.name() == http::field::accept_encoding) {
      auto kept = decodable_accept_encoding(view(field.value()));
      out.insert(http::field::accept_encoding, kept.empty() ? "identity" : kept);
      continue;
    }
    out.insert(name, field.value());
  }
  out.set(http::field::host, route.upstream.host_header());
  if (!route.authorization.empty()) out.set(http::field::authorization, route.authorization);
  out.body() = std::move(request.body());
  out.prepare_payload();
  return out;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Hands the record to the context and resumes once it is kept. A plain function over a record
// that the caller's frame owns: class objects made inside a co_await expression are not safe with
// this compiler's coroutines.
auto keep_record(ProxyContext& context, UsageRecord& record) {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&context, &record](auto handler) {
        auto executor = asio::get_associated_executor(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        context.keep_record(std::move(record), [executor, shared] {
          asio::post(executor, [shared] { (*shared)(); });
        });
      },
      asio::use_awaitable);
}

// Says in the log why a call that the provider may bill left no record. The query is left out:
// some endpoints take a key there.
void log_unmetered(const ProxyRoute& route, std::string_view why) {
  const std::string_view target = route.target;
  std::cerr << "zemko-gateway: usage not read from " << route.upstream.host << ' '
            << target.substr(0, target.find('?')) << ": " << why << '\n';
}

const char* describe(NoUsage why) {
  return why == NoUsage::invalid_counts ? "its usage counts are invalid"
                                        : "the answer reported none";
}

asio::awaitable<bool> answer_error(beast::tcp_stream& client, const Request& request,
                                   http::status status, const char* code) {
  auto response = proxy_error(request, status, code);
  beast::error_code error;
  client.expires_after(kClientWriteTimeout);
  co_await http::async_write(client, response, with(error));
  co_return !error && response.keep_alive();
}

// How a relayed call left its two connections.
struct RelayEnd {
  bool client_open;        // the tool's connection may carry another request
  bool upstream_reusable;  // the upstream's answer was read whole and it keeps the connection
};

// Sends the request on an open upstream stream and relays its answer piece by piece: each read
// from the upstream is written to the tool before the next read.
// When the tool leaves before the end, the rest of the answer is still read (up to a bound) for
// its usage.
template <typename Stream>
asio::awaitable<RelayEnd> relay(beast::tcp_stream& client, Stream& upstream, Request& request,
                                const ProxyRoute& route, ProxyContext& context) {
  const std::int64_t occurred_at = unix_now();
  beast::error_code error;
  auto outgoing = upstream_request(request, route);
  beast::get_lowest_layer(upstream).expires_after(upstream_idle_timeout);
  co_await http::async_write(upstream, outgoing, with(error));
  beast::flat_buffer buffer;
  // Reads as large as the pieces relayed; the buffer would start at 512 bytes.
  buffer.reserve(kRelayStep);
  std::optional<AnswerParser> final_answer;
  if (!error) co_await read_final_header(upstream, buffer, final_answer, request, error);
  if (error) {
    std::cerr << "zemko-gateway: no answer from " << route.upstream.host << ": " << error.message()
              << '\n';
    const bool client_open =
        co_await answer_error(client, request, http::status::bad_gateway, "upstream_unreachable");
    co_return RelayEnd{client_open, false};
  }

  auto& parser = *final_answer;
  auto& answer = parser.get();
  prepare_answer_head(answer, parser, request, {});
  if (route.any_origin) {
    // A keyed route may be called from a page of any origin: its key, not the origin, admits it.
    answer.set(http::field::access_control_allow_origin, "*");
    answer.set(http::field::access_control_expose_headers, "*");
  }
  auto decoder = ContentDecoder::for_encoding(view(answer[http::field::content_encoding]));
  const bool event_stream = equal_ignoring_case(
      view(answer[http::field::content_type]).substr(0, 17), "text/event-stream");
  UsageReader reader(route.format, event_stream);
  auto to_reader = [&](std::string_view piece) { reader.feed(piece); };
  bool readable = decoder != nullptr;
  // The call's record, once the answer has ended (or broken off); made only once.
  bool record_taken = false;
  std::optional<UsageRecord> record;
  auto take_record = [&] {
    if (record_taken || !route.metered || !context.keep_record) return false;
    record_taken = true;
    auto usage = readable ? reader.finish() : std::nullopt;
    if (usage)
      record =
          UsageRecord{usage_spool::new_record_id(), occurred_at, *usage, {}, route.ai_account_id};
    else if (answer.result_int() / 100 == 2 && request.method() == http::verb::post)
      log_unmetered(route, readable ? describe(reader.why_none()) : "its coding cannot be read");
    return record.has_value();
  };

  http::response_serializer<http::buffer_body> serializer(answer);
  // A body that came with the header goes out with it in one write. Otherwise the header goes at
  // once: the tool learns that its call was taken while the model thinks.
  if (buffer.size() == 0 && !parser.is_done()) {
    client.expires_after(kClientWriteTimeout);
    co_await http::async_write_header(client, serializer, with(error));
  }
  std::array<char, kRelayStep> piece;
  beast::error_code upstream_error;
  bool client_left = error.failed();
  std::uint64_t read_after_leaving = 0;
  while (!parser.is_done() && read_after_leaving <= kReadAfterLeaving) {
    answer.body().data = piece.data();
    answer.body().size = piece.size();
    beast::get_lowest_layer(upstream).expires_after(upstream_idle_timeout);
    co_await http::async_read_some(upstream, buffer, parser, with(upstream_error));
    if (upstream_error == http::error::need_buffer) upstream_error = {};
    // An upstream that broke off mid-answer leaves the tool's answer cut off as well.
    if (upstream_error) break;
    const std::size_t size = piece.size() - answer.body().size;
    if (readable && size > 0) readable = decoder->feed({piece.data(), size}, to_reader);
    if (parser.is_done() && take_record()) co_await keep_record(context, *record);
    if (client_left) {
      read_after_leaving += size;
      continue;
    }
    answer.body().data = size > 0 ? piece.data() : nullptr;
    answer.body().size = size;
    answer.body().more = !parser.is_done();
    client.expires_after(kClientWriteTimeout);
    co_await http::async_write(client, serializer, with(error));
    if (error == http::error::need_buffer) error = {};
    client_left = error.failed();
  }
  // Usage read so far still counts when the upstream broke off.
  if (take_record()) co_await keep_record(context, *record);
  if (!client_left && !upstream_error && !serializer.is_done()) {
    answer.body().data = nullptr;
    answer.body().size = 0;
    answer.body().more = false;
    client.expires_after(kClientWriteTimeout);
    co_await http::async_write(client, serializer, with(error));
    client_left = error.failed();
  }
  const bool answered_whole = !client_left && !upstream_error && parser.is_done();
  co_return RelayEnd{answered_whole && answer.keep_alive(),
                     parser.is_done() && parser.keep_alive() && buffer.size() == 0};
}

}  // namespace

ProxyContext::ProxyContext(Upstreams upstreams)
    : upstreams(std::move(upstreams)), tls(asio::ssl::context::tls_client) {
  tls.set_default_verify_paths();
  tls.set_verify_mode(asio::ssl::verify_peer);
}

Response proxy_error(const Request& request, http::status status, const char* code) {
  Response response(status, request.version());
  response.set(http::field::content_type, "application/json");
  response.set(http::field::cache_control, "no-store");
  response.keep_alive(request.keep_alive());
  response.body() = nlohmann::json{{"error", code}}.dump();
  response.prepare_payload();
  return response;
}

asio::awaitable<bool> proxy_request(beast::tcp_stream& client, Request& request,
                                    const ProxyRoute& route, ProxyContext& context) {
  const Upstream& upstream = route.upstream;
  auto connection = context.pool.take(upstream);
  if (!connection) {
    ConnectFailure failure;
    connection = co_await open_upstream_connection(upstream, context.tls, {}, failure);
    if (!connection) {
      std::cerr << "zemko-gateway: " << failure.reason << '\n';
      co_return co_await answer_error(client, request, http::status::bad_gateway, failure.code);
    }
  }
  RelayEnd end{};
  if (connection->secure)
    end = co_await relay(client, *connection->secure, request, route, context);
  else
    end = co_await relay(client, *connection->plain, request, route, context);
  if (end.upstream_reusable) context.pool.give_back(upstream, std::move(*connection));
  co_return end.client_open;
}

}  // namespace zemko::gateway
