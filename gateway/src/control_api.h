#pragma once

#include <cstdint>
#include <optional>

#include "account_keys.h"
#include "http_handler.h"

namespace zemko::gateway {

// The longest relay key and service address the host may hand over.
inline constexpr std::size_t kRelayKeyLimit = 256;
inline constexpr std::size_t kServiceUrlLimit = 2048;

// The host's control calls, under `/control/` and behind the gateway's key (checked before):
// - `PUT /control/relay` `{"relayKey", "serviceUrl"}` hands over the signed-in member's relay
//   key; `DELETE /control/relay` takes it back (sign-out); `GET /control/relay` tells whether
//   one is held, never the key;
// - `POST /control/accounts/{id}/keys` `{"kind": "CLOUD_SYNC" | "LOCAL"}` issues a local key,
//   `GET` lists the account's keys, `DELETE /control/accounts/{id}/keys/{keyId}` revokes one and
//   `PUT` with `{"kind", "key", "createdAt"}` installs one the host kept across a restart.
// Nothing for a target outside `/control/`.
std::optional<Response> control_response(const Request& request, AccountKeys& keys,
                                         std::int64_t now);

}  // namespace zemko::gateway
