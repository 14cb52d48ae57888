#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_folder.h"
#include "http_handler.h"
#include "provider_calls/upstream.h"
#include "provider_calls/usage_reader.h"

namespace zemko::gateway {

using provider_calls::ApiFormat;
using provider_calls::parse_upstream;
using provider_calls::Upstream;

inline constexpr const char* kOpenAiUpstreamVariable = "ZEMKO_GATEWAY_OPENAI_UPSTREAM";
inline constexpr const char* kAnthropicUpstreamVariable = "ZEMKO_GATEWAY_ANTHROPIC_UPSTREAM";
inline constexpr const char* kOpenAiDefaultUpstream = "https://api.openai.com";
inline constexpr const char* kAnthropicDefaultUpstream = "https://api.anthropic.com";

// The upstreams of both formats, from the environment or their defaults.
struct Upstreams {
  Upstream openai;
  Upstream anthropic;
};

// Throws std::invalid_argument naming the variable when one is set to something unusable.
Upstreams upstreams_from_environment(const EnvironmentLookup& environment);

// A request for the proxy: `/openai/REST` or `/anthropic/REST` (REST may carry a query), or one
// of the per-account routes (see account_route.h).
struct ProxyRoute {
  ApiFormat format;
  Upstream upstream;
  std::string target;  // the upstream's base path followed by REST
  // Whether the gateway keeps the call's record: not when the relay records it.
  bool metered = true;
  // The account a kept record names.
  std::optional<std::int64_t> ai_account_id = std::nullopt;
  // Header fields of the tool's request that go no further (the local key), and the
  // `Authorization` that the upstream gets instead, when not empty (the relay key).
  std::vector<std::string> dropped_fields = {};
  std::string authorization = {};
  // Whether a page of any origin may read the answer: on a keyed route the key proves the caller.
  bool any_origin = false;
};

// Why a request is refused before its body is read.
struct Refusal {
  http::status status;
  const char* code;
};

std::optional<ProxyRoute> proxy_route(std::string_view target, const Upstreams& upstreams);

// `rest` (empty, or from a `/` or a `?` on) below `base_path`: an empty path becomes `/`.
std::string below(std::string_view base_path, std::string_view rest);

// Whether a request's `Host` names this machine's loopback (`127.0.0.1`, `localhost` or `[::1]`,
// in any case, with or without a port). The proxy routes take no key, so a web page whose own
// name was made to resolve to 127.0.0.1 must not reach them: its requests carry its own name.
bool is_loopback_host(std::string_view host);

// Whether a request may have been made by a web page, which the keyless proxy routes never serve:
// it names an `Origin` or a `Sec-Fetch-Site` (browsers add them, command-line tools and SDKs do
// not), or it is a POST whose body is not declared JSON (the one body type a page cannot send
// without the browser asking the gateway first).
bool may_come_from_a_page(const Request& request);

}  // namespace zemko::gateway
