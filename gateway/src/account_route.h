#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "account_keys.h"
#include "proxy_route.h"

namespace zemko::gateway {

// A call on a per-account route: `/accounts/{id}/openai/REST` or `/accounts/{id}/anthropic/REST`.
struct AccountTarget {
  std::int64_t account;
  ApiFormat format;
  std::string rest;  // empty, or from a `/` or a `?` on
};

// The per-account target named by `target`; nothing for any other target.
std::optional<AccountTarget> account_target(std::string_view target);

// Where a keyed call goes, or why it is refused, from its header alone (before its body is
// read). The tool sends the account's local key as it sends keys (`Authorization: Bearer KEY`
// or `x-api-key: KEY`); whichever field carries it goes no further.
// - CLOUD_SYNC: to the service's relay for the account, with the relay key handed over in place
//   of the tool's keys; the relay records the usage, so the gateway keeps no record.
// - LOCAL: to the provider as the keyless routes go, with the tool's own credential (the other
//   key field); the record names the account.
std::variant<ProxyRoute, Refusal> account_route(const Request& request, const AccountTarget& target,
                                                const AccountKeys& keys,
                                                const Upstreams& upstreams);

// Whether `request` is a browser's preflight for a call on a keyed route: `OPTIONS` with `Origin`
// and `Access-Control-Request-Method`. It carries no key; the call itself will.
bool is_preflight(const Request& request);

// The preflight's answer: a page of any origin may send the key fields and a JSON body, since
// the key, not the origin, is what a keyed route checks.
Response preflight_answer(const Request& request);

}  // namespace zemko::gateway
