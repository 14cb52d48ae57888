#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zemko::usage_spool {

// Token usage of one call, with one meaning for both API formats: `cached` input tokens read from
// a cache, `cache_write` input tokens written to one, `input` the other input tokens, `output` all
// output tokens (reasoning included) and `reasoning` the part of output spent on reasoning.
struct Usage {
  std::string model;
  std::uint64_t cached = 0;
  std::uint64_t cache_write = 0;
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t reasoning = 0;

  bool operator==(const Usage&) const = default;
};

// One metered call as the spool keeps it.
struct UsageRecord {
  std::string id;                // 32 lowercase hexadecimal digits, made by the gateway
  std::int64_t occurred_at = 0;  // Unix seconds
  Usage usage;
  // The user signed in when the call was made; empty for records of an older journal, which
  // belong to nobody and are never uploaded.
  std::string user;
  // The team's AI account the call went to, when the tool called it by its own route.
  std::optional<std::int64_t> ai_account_id = std::nullopt;

  bool operator==(const UsageRecord&) const = default;
};

}  // namespace zemko::usage_spool
