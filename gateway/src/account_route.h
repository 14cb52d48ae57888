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
std::variant<ProxyRoute, Refusal> account_route(const Request& request,
                                                const AccountTarget& target,
                                                const AccountKeys& keys,
                                                const Upstreams& upstreams);

}  // namespace zemko::gateway
