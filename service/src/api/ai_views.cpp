/*
 * Builds the JSON of a usage record by calling tokens_json for its token counts, which become a
 * nested object under "tokens" instead of members beside the id.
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
  return {{"id", record.id},
          {"occurredAt", record.occurred_at},
          {"model", record.model},
          {"tokens", tokens_json(record.tokens)}};
}

}  // namespace zemko::api
