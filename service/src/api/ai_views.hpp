#pragma once

#include <nlohmann/json.hpp>

#include "store/ai_records.hpp"

namespace zemko::api {

// JSON forms of the AI-account and usage records, with camelCase members.
nlohmann::json ai_account_json(const AiAccount& account);
nlohmann::json group_json(const AiAccountGroup& group);
nlohmann::json bind_json(const AiAccountBind& bind);
nlohmann::json tokens_json(const TokenCounts& tokens);
nlohmann::json usage_record_json(const UsageRecord& record);

}  // namespace zemko::api
