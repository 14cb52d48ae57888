#include "relay/relay.hpp"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>

#include "domain/clock.hpp"
#include "domain/credentials.hpp"
#include "domain/failure.hpp"
#include "metrics/figures.hpp"
#include "provider_calls/answer_head.h"
#include "provider_calls/awaitable_error.h"
#include "provider_calls/content_decoder.h"
#include "provider_calls/usage_reader.h"
#include "relay/budget_estimate.hpp"
#include "relay/budget_hold.hpp"
#include "relay/outbound_address.hpp"
#include "relay/provider_error.hpp"
#include "relay/stream_usage.hpp"

namespace zemko::relay {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using provider_calls::Answer;
using provider_calls::AnswerParser;
using provider_calls::equal_ignoring_case;
using provider_calls::is_hop_by_hop;
using provider_calls::upstream_idle_timeout;
using provider_calls::view;
using provider_calls::with;

// What the relay will do with a call it accepted.
struct Plan {
  Family family = Family::openai;
  Endpoint endpoint = Endpoint::not_relayed;
  provider_calls::Upstream upstream;
  std::string target;            // the upstream's base path and the rest of the call's path
  std::string credential_field;  // "Authorization" or "x-api-key", as the provider expects
  std::string credential_value;
  std::int64_t team_id = 0;
  std::int64_t user_id = 0;
  std::int64_t ai_account_id = 0;
  // The relay asked for a streamed chat completion's usage: the tool must not see it.
  bool hide_stream_usage = false;
  // What a metered call holds against its budgets, settled when its record is written.
  BudgetHold* budget = nullptr;
  // The account or the member has a budget, as the access check read it.
  bool budgeted = false;
  // The most a metered call may cost, read from its body before the body goes upstream.
  std::int64_t estimate = 0;
};

// A call is either planned or refused before anything goes upstream.
struct Decision {
  std::optional<Plan> plan;
  Family family = Family::openai;
  unsigned status = 0;
  std::string code;
};

// What the answer said about its usage once it ended.
struct Metering {
  std::int64_t occurred_at = 0;
  std::optional<provider_calls::Usage> usage;
  std::uint64_t answer_bytes = 0;
};

namespace {

constexpr auto client_write_timeout = std::chrono::minutes(1);
constexpr std::size_t relay_step = 16 * 1024;
// How much more of an answer is read after its tool left, for the usage at its end: the provider
// bills the call either way.
constexpr std::uint64_t read_after_leaving = 64 * 1024 * 1024;

// Fields of the tool's request that stay here: its key, its cookies, what describes the way to
// the service, and what the relay sets itself.
bool stays_here(const bhttp::fields::value_type& field) {
  switch (field.name()) {
    case bhttp::field::host:
    case bhttp::field::content_length:
    case bhttp::field::expect:
    case bhttp::field::authorization:
    case bhttp::field::proxy_authorization:
    case bhttp::field::cookie:
    case bhttp::field::forwarded:
    case bhttp::field::origin:
    case bhttp::field::referer:
      return true;
    default:
      break;
  }
  const std::string_view name = view(field.name_string());
  for (std::string_view own :
       {"x-api-key", "x-forwarded-for", "x-forwarded-host", "x-forwarded-proto", "x-real-ip"}) {
    if (equal_ignoring_case(name, own)) return true;
  }
  return false;
}

// The relay key of a call, as the tool sends its key: a bearer token or an x-api-key.
std::string relay_key_of(const http::WireRequest& request) {
  const std::string_view authorization = view(request[bhttp::field::authorization]);
  constexpr std::string_view bearer = "Bearer ";
  if (authorization.size() > bearer.size() &&
      equal_ignoring_case(authorization.substr(0, bearer.size()), bearer)) {
    return std::string(authorization.substr(bearer.size()));
  }
  return std::string(view(request["x-api-key"]));
}

bool host_listed(const std::vector<std::string>& hosts, std::string_view host) {
  for (const std::string& listed : hosts) {
    if (equal_ignoring_case(listed, host)) return true;
  }
  return false;
}

provider_calls::Upstream operator_upstream(const std::string& url, const char* setting) {
  auto upstream = provider_calls::parse_upstream(url);
  if (!upstream) {
    throw std::invalid_argument(std::string("--") + setting +
                                " is not an http:// or https:// address: " + url);
  }
  return *upstream;
}

using UpstreamRequest = bhttp::request<bhttp::string_body>;

// The request as the provider gets it: the tool's fields less those that stay here, the team's
// credential, and the body moved, not copied.
UpstreamRequest upstream_request(http::WireRequest& request, const Plan& plan) {
  UpstreamRequest out(request.method(), plan.target, 11);
  const std::string_view connection = view(request[bhttp::field::connection]);
  for (const auto& field : request) {
    if (stays_here(field) || is_hop_by_hop(field.name(), view(field.name_string()), connection)) {
      continue;
    }
    if (field.name() == bhttp::field::accept_encoding) continue;
    out.insert(field.name_string(), field.value());
  }
  // Only codings whose usage the relay can read; none where it rewrites the stream.
  std::string accepted =
      provider_calls::decodable_accept_encoding(view(request[bhttp::field::accept_encoding]));
  if (plan.hide_stream_usage || accepted.empty()) accepted = "identity";
  out.set(bhttp::field::accept_encoding, accepted);
  out.set(bhttp::field::host, plan.upstream.host_header());
  out.set(plan.credential_field, plan.credential_value);
  out.body() = std::move(request.body());
  out.prepare_payload();
  return out;
}

// Runs blocking work on `workers` and resumes on the caller's loop; exceptions travel along.
template <typename Result, typename Work>
net::awaitable<Result> on_workers(net::any_io_executor workers, Work work) {
  co_return co_await net::co_spawn(
      workers, [work = std::move(work)]() -> net::awaitable<Result> { co_return work(); },
      net::use_awaitable);
}

// Writes a refusal in the provider's error shape.
template <typename Stream>
net::awaitable<CallEnd> refuse(Stream& client, const http::WireRequest& request, Family family,
                               unsigned status, std::string_view code) {
  bhttp::response<bhttp::string_body> answer{static_cast<bhttp::status>(status), request.version()};
  answer.set(bhttp::field::content_type, "application/json");
  answer.set(bhttp::field::cache_control, "no-store");
  // The header both providers' client libraries obey before retrying on their own.
  if (!worth_retrying(code)) answer.set("x-should-retry", "false");
  answer.body() = provider_error_body(family, status, code);
  answer.keep_alive(request.keep_alive());
  answer.prepare_payload();
  beast::error_code error;
  beast::get_lowest_layer(client).expires_after(client_write_timeout);
  const std::size_t bytes = co_await bhttp::async_write(client, answer, with(error));
  co_return CallEnd{status, bytes, !error && answer.keep_alive()};
}

bool rejects_credential(unsigned status) { return status == 401 || status == 403; }

// How the tool's side of a relayed answer goes: pieces as they come, through the usage filter
// where the relay asked for the usage.
template <typename Stream>
class ClientSide {
 public:
  ClientSide(Stream& client, Answer& answer, bool hide_stream_usage)
      : client_(client), answer_(answer), serializer_(answer_) {
    if (hide_stream_usage) filter_.emplace();
  }

  bool left() const { return left_; }
  std::size_t written() const { return written_; }
  bool done() { return serializer_.is_done(); }

  net::awaitable<void> send_header() {
    beast::get_lowest_layer(client_).expires_after(client_write_timeout);
    beast::error_code error;
    written_ += co_await bhttp::async_write_header(client_, serializer_, with(error));
    left_ = error.failed();
  }

  net::awaitable<void> send(std::string_view piece, bool last) {
    if (left_) co_return;
    std::string filtered;
    if (filter_) {
      filtered = filter_->feed(piece);
      if (last) filtered += filter_->finish();
      piece = filtered;
    }
    answer_.body().data = piece.empty() ? nullptr : const_cast<char*>(piece.data());
    answer_.body().size = piece.size();
    answer_.body().more = !last;
    beast::get_lowest_layer(client_).expires_after(client_write_timeout);
    beast::error_code error;
    written_ += co_await bhttp::async_write(client_, serializer_, with(error));
    if (error == bhttp::error::need_buffer) error = {};
    left_ = error.failed();
  }

 private:
  Stream& client_;
  Answer& answer_;
  bhttp::response_serializer<bhttp::buffer_body> serializer_;
  std::optional<UsageChunkFilter> filter_;
  std::size_t written_ = 0;
  bool left_ = false;
};

// How a relayed answer left its connections.
struct Relayed {
  CallEnd end;
  bool upstream_reusable = false;
};

// Where a relayed call's usage goes: recorded on the workers, once.
struct UsageSink {
  UsageRecorder& recorder;
  net::any_io_executor workers;
  const Plan& plan;
};

// A call that costs money: a POST to an endpoint whose answers carry their usage.
bool is_metered(Endpoint endpoint, bhttp::verb method) {
  return method == bhttp::verb::post &&
         (endpoint == Endpoint::chat_completions || endpoint == Endpoint::responses ||
          endpoint == Endpoint::messages);
}

// The record of a relayed call: the provider's counts, or the call as unmetered with its size
// when its answer said none.
UsageReport usage_report(const Plan& plan, const Metering& metering) {
  UsageRecord record;
  record.occurred_at = metering.occurred_at;
  record.ai_account_id = plan.ai_account_id;
  record.source = "relay";
  if (metering.usage) {
    const provider_calls::Usage& usage = *metering.usage;
    record.model = usage.model;
    record.tokens = TokenCounts{
        static_cast<std::int64_t>(usage.input), static_cast<std::int64_t>(usage.cached),
        static_cast<std::int64_t>(usage.cache_write), static_cast<std::int64_t>(usage.output),
        static_cast<std::int64_t>(usage.reasoning)};
  } else {
    ++metrics::figures().relay_calls_unmetered;
    record.unmetered_bytes = static_cast<std::int64_t>(metering.answer_bytes);
    std::fprintf(stderr,
                 "zemko-service: relay: usage not read from %s %s (account %lld): recorded as "
                 "unmetered\n",
                 plan.upstream.host.c_str(), plan.target.substr(0, plan.target.find('?')).c_str(),
                 static_cast<long long>(plan.ai_account_id));
  }
  return UsageReport{plan.team_id, plan.user_id, {record}, std::nullopt};
}

// Records what a successful metered call's answer said about its usage (or that it said none),
// settling the call's budgets in the same transaction, and resumes once it is committed.
net::awaitable<void> keep_usage(const UsageSink& sink, const Metering& metering) {
  UsageReport report = usage_report(sink.plan, metering);
  BudgetHold* budget = sink.plan.budget;
  if (budget) report.budgets = budget->settlement();
  try {
    co_await record_usage(sink.recorder, report, sink.workers);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zemko-service: relay: usage of account %lld not recorded: %s\n",
                 static_cast<long long>(sink.plan.ai_account_id), error.what());
    co_return;
  }
  if (budget) budget->settled();
}

// Sends the request upstream and streams the answer back piece by piece; when the tool leaves
// early, the rest is still read (bounded) for its usage. The usage is recorded as soon as the
// answer has ended, before its last piece goes to the tool: a tool that has its whole answer
// finds the call on record.
template <typename Client, typename Upstream>
net::awaitable<Relayed> relay_answer(Client& client, Upstream& upstream, http::WireRequest& request,
                                     const UsageSink& sink) {
  const Plan& plan = sink.plan;
  Metering metering{unix_now(), std::nullopt, 0};
  beast::error_code error;
  auto outgoing = upstream_request(request, plan);
  beast::get_lowest_layer(upstream).expires_after(upstream_idle_timeout);
  co_await bhttp::async_write(upstream, outgoing, with(error));
  beast::flat_buffer buffer;
  buffer.reserve(relay_step);
  std::optional<AnswerParser> final_answer;
  if (!error)
    co_await provider_calls::read_final_header(upstream, buffer, final_answer, request, error);
  if (error) {
    std::fprintf(stderr, "zemko-service: relay: no answer from %s: %s\n",
                 plan.upstream.host.c_str(), error.message().c_str());
    const CallEnd refused =
        co_await refuse(client, request, plan.family, 502, "upstream_unreachable");
    co_return Relayed{refused};
  }
  AnswerParser& parser = *final_answer;
  Answer& answer = parser.get();
  const unsigned status = answer.result_int();
  // Providers echo fragments of a refused key in the body.
  if (rejects_credential(status)) {
    const CallEnd refused =
        co_await refuse(client, request, plan.family, status, "upstream_auth_failed");
    co_return Relayed{refused};
  }
  const bool event_stream = equal_ignoring_case(
      view(answer[bhttp::field::content_type]).substr(0, 17), "text/event-stream");
  const bool hide_usage = plan.hide_stream_usage && event_stream;
  // The provider's cookies are not the tool's; an answer whose events the relay rewrites loses
  // its length.
  provider_calls::prepare_answer_head(answer, parser, request, {true, hide_usage});
  auto decoder =
      provider_calls::ContentDecoder::for_encoding(view(answer[bhttp::field::content_encoding]));
  const auto format = plan.family == Family::anthropic ? provider_calls::ApiFormat::anthropic
                                                       : provider_calls::ApiFormat::openai;
  provider_calls::UsageReader reader(format, event_stream);
  bool readable = decoder != nullptr;
  const bool metered = status / 100 == 2 && is_metered(plan.endpoint, request.method());
  bool recorded = false;
  ClientSide<Client> tool(client, answer, hide_usage);
  if (buffer.size() == 0 && !parser.is_done()) co_await tool.send_header();

  std::array<char, relay_step> piece;
  beast::error_code upstream_error;
  std::uint64_t read_since_leaving = 0;
  while (!parser.is_done() && read_since_leaving <= read_after_leaving) {
    answer.body().data = piece.data();
    answer.body().size = piece.size();
    beast::get_lowest_layer(upstream).expires_after(upstream_idle_timeout);
    co_await bhttp::async_read_some(upstream, buffer, parser, with(upstream_error));
    if (upstream_error == bhttp::error::need_buffer) upstream_error = {};
    if (upstream_error) break;
    const std::size_t size = piece.size() - answer.body().size;
    metering.answer_bytes += size;
    if (readable && size > 0) {
      readable = decoder->feed({piece.data(), size}, [&](std::string_view d) { reader.feed(d); });
    }
    if (parser.is_done() && metered && !recorded) {
      recorded = true;
      if (readable) metering.usage = reader.finish();
      co_await keep_usage(sink, metering);
    }
    if (tool.left()) {
      read_since_leaving += size;
      continue;
    }
    co_await tool.send({piece.data(), size}, parser.is_done());
  }
  // An answer that broke off, or was read no further after its tool left: what it said so far.
  if (metered && !recorded) {
    if (readable) metering.usage = reader.finish();
    co_await keep_usage(sink, metering);
  }
  if (!tool.left() && !upstream_error && !tool.done()) co_await tool.send({}, true);
  const bool whole = !tool.left() && !upstream_error && parser.is_done();
  co_return Relayed{CallEnd{status, tool.written(), whole && answer.keep_alive()},
                    parser.is_done() && parser.keep_alive() && buffer.size() == 0};
}

}  // namespace

// A member's place among their relay calls running at once, given back when the call ends.
class MemberSlot {
 public:
  MemberSlot(Relay& relay, std::int64_t user_id) : relay_(relay), user_id_(user_id) {}
  ~MemberSlot() { release(); }
  MemberSlot(const MemberSlot&) = delete;
  MemberSlot& operator=(const MemberSlot&) = delete;
  void release();

 private:
  Relay& relay_;
  std::int64_t user_id_;
  bool held_ = true;
};

Relay::Relay(const Settings& settings, Store& store, CredentialStore& credentials,
             BudgetStore& budgets, const KeyRing& keys)
    : settings_(settings),
      usage_recorder_(store),
      credentials_(credentials),
      budgets_(budgets),
      keys_(keys),
      openai_(operator_upstream(settings.relay_openai_url, "relay-openai-url")),
      anthropic_(operator_upstream(settings.relay_anthropic_url, "relay-anthropic-url")),
      tls_(net::ssl::context::tls_client) {
  tls_.set_default_verify_paths();
  tls_.set_verify_mode(net::ssl::verify_peer);
}

Relay::~Relay() = default;

void Relay::close_connections() {
  std::lock_guard lock(mutex_);
  pools_.clear();
}

provider_calls::UpstreamPool& Relay::pool_of(const net::any_io_executor& loop) {
  std::lock_guard lock(mutex_);
  return pools_[&loop.context()];
}

bool Relay::take_member_slot(std::int64_t user_id) {
  std::lock_guard lock(mutex_);
  unsigned& running = calls_of_member_[user_id];
  if (running >= settings_.relay_calls_per_member) return false;
  ++running;
  return true;
}

void Relay::give_back_member_slot(std::int64_t user_id) {
  std::lock_guard lock(mutex_);
  const auto found = calls_of_member_.find(user_id);
  if (found != calls_of_member_.end() && --found->second == 0) calls_of_member_.erase(found);
}

void MemberSlot::release() {
  if (held_) relay_.give_back_member_slot(user_id_);
  held_ = false;
}

Plan Relay::plan_call(http::WireRequest& request, const RelayTarget& target,
                      const RelayGrant& grant) {
  if (family_of(grant.ai_type) != target.family || target.endpoint == Endpoint::not_relayed) {
    throw Failure("relay_endpoint_refused");
  }
  Plan plan;
  plan.family = target.family;
  plan.endpoint = target.endpoint;
  if (grant.base_url) {
    const auto upstream = provider_calls::parse_upstream(*grant.base_url);
    if (!upstream || !host_listed(settings_.relay_provider_hosts, upstream->host)) {
      throw Failure("relay_host_not_allowed");
    }
    plan.upstream = *upstream;
  } else {
    plan.upstream = target.family == Family::anthropic ? anthropic_ : openai_;
  }
  plan.target = plan.upstream.base_path + target.rest;
  const std::string secret = keys_.open(grant.secret.sealed, grant.secret.binding);
  const bool api_key_header = target.family == Family::anthropic && grant.kind == "API_KEY";
  plan.credential_field = api_key_header ? "x-api-key" : "Authorization";
  plan.credential_value = api_key_header ? secret : "Bearer " + secret;
  plan.team_id = grant.caller.team_id;
  plan.user_id = grant.caller.user_id;
  plan.ai_account_id = grant.ai_account_id;
  plan.budgeted = grant.budgeted;
  if (target.endpoint == Endpoint::chat_completions) {
    plan.hide_stream_usage = ask_for_stream_usage(request.body());
  }
  if (is_metered(target.endpoint, request.method())) {
    plan.estimate = estimate_tokens(request.body(), settings_.relay_reserved_output_tokens);
  }
  return plan;
}

Decision Relay::decide(http::WireRequest& request, const EventOrigin& origin) {
  const auto target = relay_target(view(request.method_string()), view(request.target()));
  const Family family = target ? target->family : Family::openai;
  try {
    if (!target) throw Failure("not_found");
    const std::string key = relay_key_of(request);
    if (key.empty()) throw Failure("unauthorized");
    const RelayGrant grant =
        credentials_.relay_grant(sha256_hex(key), target->ai_account_id, origin);
    return Decision{plan_call(request, *target, grant), family, 0, ""};
  } catch (const Failure& failure) {
    return Decision{std::nullopt, family, http::status_of(failure.code()), failure.code()};
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zemko-service: relay: call refused: %s\n", error.what());
    return Decision{std::nullopt, family, 500, "internal_error"};
  }
}

std::string Relay::reserve_within_budgets(BudgetHold& budget, const Plan& plan,
                                          const EventOrigin& origin) {
  const std::string refusal = budget.reserve(
      BudgetClaim{plan.user_id, plan.ai_account_id, plan.estimate, unix_now(), plan.budgeted});
  if (refusal == "account_budget_exhausted" || refusal == "member_budget_exhausted") {
    credentials_.count_refused_call(RelayCaller{0, plan.user_id, plan.team_id}, refusal, origin);
  }
  return refusal;
}

template <typename Stream>
net::awaitable<CallEnd> Relay::serve(Stream& client, http::WireRequest& request,
                                     std::string client_address, std::string request_id,
                                     net::any_io_executor workers) {
  // A stream goes out piece by piece as it comes: no piece may wait for the tool's
  // acknowledgement of the one before.
  beast::error_code ignored;
  beast::get_lowest_layer(client).socket().set_option(net::ip::tcp::no_delay(true), ignored);
  const EventOrigin origin{std::nullopt, std::move(client_address), std::move(request_id)};
  Decision decision = co_await on_workers<Decision>(
      workers, [this, &request, &origin] { return decide(request, origin); });
  if (!decision.plan) {
    co_return co_await refuse(client, request, decision.family, decision.status, decision.code);
  }
  Plan& plan = *decision.plan;
  if (!take_member_slot(plan.user_id)) {
    co_return co_await refuse(client, request, plan.family, 429, "relay_busy");
  }
  MemberSlot slot(*this, plan.user_id);
  if (!is_metered(plan.endpoint, request.method())) {
    co_return co_await pass_on(client, request, plan, workers);
  }
  co_return co_await pass_on_within_budgets(client, request, plan, origin, workers);
}

template <typename Stream>
net::awaitable<CallEnd> Relay::pass_on_within_budgets(Stream& client, http::WireRequest& request,
                                                      Plan& plan, const EventOrigin& origin,
                                                      net::any_io_executor workers) {
  BudgetHold budget(budgets_);
  std::string refusal;
  if (plan.budgeted) {
    refusal = co_await on_workers<std::string>(
        workers, [&] { return reserve_within_budgets(budget, plan, origin); });
  } else {
    // Nothing to reserve, so no database work: the call goes on without a trip to the workers.
    refusal = reserve_within_budgets(budget, plan, origin);
  }
  if (!refusal.empty()) {
    co_return co_await refuse(client, request, plan.family, http::status_of(refusal), refusal);
  }
  plan.budget = &budget;
  std::exception_ptr failed;
  CallEnd end;
  try {
    end = co_await pass_on(client, request, plan, workers);
  } catch (...) {
    failed = std::current_exception();
  }
  if (budget.held()) {
    co_await on_workers<bool>(workers, [&budget] {
      budget.give_back();
      return true;
    });
  }
  if (failed) std::rethrow_exception(failed);
  co_return end;
}

template <typename Stream>
net::awaitable<CallEnd> Relay::pass_on(Stream& client, http::WireRequest& request,
                                       const Plan& plan, net::any_io_executor workers) {
  auto& pool = pool_of(client.get_executor());
  auto connection = pool.take(plan.upstream);
  if (!connection) {
    provider_calls::ConnectFailure failure;
    provider_calls::AddressCheck allowed;
    if (!settings_.relay_allow_private_targets) allowed = is_public_address;
    connection =
        co_await provider_calls::open_upstream_connection(plan.upstream, tls_, allowed, failure);
    if (!connection) {
      std::fprintf(stderr, "zemko-service: relay: %s\n", failure.reason.c_str());
      // One answer for every way a connection fails, so that the relay cannot map a network.
      co_return co_await refuse(client, request, plan.family, 502, "upstream_unreachable");
    }
  }
  const UsageSink sink{usage_recorder_, workers, plan};
  Relayed relayed;
  if (connection->secure) {
    relayed = co_await relay_answer(client, *connection->secure, request, sink);
  } else {
    relayed = co_await relay_answer(client, *connection->plain, request, sink);
  }
  if (relayed.upstream_reusable) pool.give_back(plan.upstream, std::move(*connection));
  co_return relayed.end;
}

template net::awaitable<CallEnd> Relay::serve(beast::tcp_stream&, http::WireRequest&, std::string,
                                              std::string, net::any_io_executor);
template net::awaitable<CallEnd> Relay::serve(beast::ssl_stream<beast::tcp_stream>&,
                                              http::WireRequest&, std::string, std::string,
                                              net::any_io_executor);

}  // namespace zemko::relay
