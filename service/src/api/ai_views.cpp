/*
 * Builds the JSON of token counts and usage records as finished objects, with the counts nested
 * under `tokens` in the record.
 */
#include "api/ai_views.hpp"

namespace zemko::api {

nlohmann::json tokens_json(const TokenCounts& tokens) {
  return {{"input", tokens.input},
          {"cached", tokens.cached},
          {"cacheWrite", tokens.cache_write},
          {"output", tokens.output},
          {"reasoning", tokens.reasoning}};
}

nlohmann::json usage_record_json(const UsageRecord& record) {
  // An unset account id or byte count becomes JSON null, so both members are present in each
  // record.
  return {{"id", record.id},
          {"occurredAt", record.occurred_at},
          {"model", record.model},
          {"tokens", tokens_json(record.tokens)},
          {"aiAccountId",
           record.ai_account_id ? nlohmann::json(*record.ai_account_id) : nlohmann::json()},
          {"source", record.source},
          {"unmeteredBytes",
           record.unmetered_bytes ? nlohmann::json(*record.unmetered_bytes) : nlohmann::json()}};
}

}  // namespace zemko::api
