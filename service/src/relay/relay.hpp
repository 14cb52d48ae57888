#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "config.hpp"
#include "domain/secret_box.hpp"
#include "http/incoming.hpp"
#include "provider_calls/upstream.h"
#include "provider_calls/upstream_connection.h"
#include "relay/relay_target.hpp"
#include "store/budget_store.hpp"
#include "relay/usage_recorder.hpp"
#include "store/credential_store.hpp"
#include "store/store.hpp"

namespace zemko::relay {

// The largest request body a relay call may carry: a tool's request with its whole context and
// images. Other calls keep the service's own, much smaller limit.
inline constexpr std::uint64_t relay_body_limit = 32 * 1024 * 1024;

struct Plan;
struct Decision;
class MemberSlot;
class BudgetHold;

// How a relay call ended, for the access log, the metrics and the client's connection.
struct CallEnd {
  unsigned status = 0;
  std::size_t bytes = 0;
  bool keep_alive = false;
};

// Members' tools call the provider through the service with a relay key: the relay checks the
// key and the member's access to the account, injects the team's credential, forwards the call
// and streams the answer back, and records the usage it reads in that answer. The credential
// never leaves the service, and no client can report usage of its own choosing.
class Relay {
 public:
  Relay(const Settings& settings, Store& store, CredentialStore& credentials, BudgetStore& budgets,
        const KeyRing& keys);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Serves one call read off `client`, on the event loop of the client's connection; the
  // database work runs on `workers`. The client's address and the request id go into the
  // team's event log when the call is refused.
  template <typename Stream>
  boost::asio::awaitable<CallEnd> serve(Stream& client, http::WireRequest& request,
                                        std::string client_address, std::string request_id,
                                        boost::asio::any_io_executor workers);

  // Closes the upstream connections kept for reuse; called before the event loops end.
  void close_connections();

 private:
  friend class MemberSlot;

  Decision decide(http::WireRequest& request, const EventOrigin& origin);
  // Passes a call that may go upstream on and streams its answer back.
  template <typename Stream>
  boost::asio::awaitable<CallEnd> pass_on(Stream& client, http::WireRequest& request,
                                          const Plan& plan, boost::asio::any_io_executor workers);
  // The same for a metered call, once it holds a reservation against its budgets.
  template <typename Stream>
  boost::asio::awaitable<CallEnd> pass_on_within_budgets(Stream& client,
                                                         http::WireRequest& request, Plan& plan,
                                                         const EventOrigin& origin,
                                                         boost::asio::any_io_executor workers);
  // Reserves the call's estimate; the code of a refusal, which the team's log counts, or empty.
  std::string reserve_within_budgets(BudgetHold& budget, const Plan& plan,
                                     const EventOrigin& origin);
  Plan plan_call(http::WireRequest& request, const RelayTarget& target, const RelayGrant& grant);
  provider_calls::UpstreamPool& pool_of(const boost::asio::any_io_executor& loop);
  bool take_member_slot(std::int64_t user_id);
  void give_back_member_slot(std::int64_t user_id);

  const Settings& settings_;
  UsageRecorder usage_recorder_;
  CredentialStore& credentials_;
  BudgetStore& budgets_;
  const KeyRing& keys_;
  provider_calls::Upstream openai_;
  provider_calls::Upstream anthropic_;
  boost::asio::ssl::context tls_;
  std::mutex mutex_;
  std::map<const void*, provider_calls::UpstreamPool> pools_;  // one per event loop
  std::map<std::int64_t, unsigned> calls_of_member_;
};

}  // namespace zemko::relay
