#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zemko::relay {

// The two API families the relay speaks, each at its own path under an account.
enum class Family { openai, anthropic };

// What a relayed call asks of the provider. Only calls whose usage the provider reports in the
// answer are passed on (and the model lists, which cost nothing): anything else would spend the
// team's money without a record.
enum class Endpoint { chat_completions, responses, messages, model_list, not_relayed };

// Where relay calls start: "/relay/v1/accounts/{id}/openai/v1/…" or ".../anthropic/…".
inline constexpr std::string_view relay_prefix = "/relay/v1/accounts/";

struct RelayTarget {
  std::int64_t ai_account_id = 0;
  Family family = Family::openai;
  Endpoint endpoint = Endpoint::not_relayed;
  // The path and query after the family, as the provider takes them ("/v1/messages?beta=true").
  std::string rest;
};

bool is_relay_call(std::string_view target);

// Reads a raw request target under relay_prefix; nothing when it names no account and family.
// `endpoint` is not_relayed for every path and method outside the list above, and for any path
// with dot segments, doubled slashes or escapes, which could name another endpoint upstream.
std::optional<RelayTarget> relay_target(std::string_view method, std::string_view target);

// The family that the provider of an account's `aiType` speaks.
Family family_of(std::string_view ai_type);

}  // namespace zemko::relay
