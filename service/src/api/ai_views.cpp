#include "api/ai_views.hpp"

namespace zemko::api {
namespace {

template <typename T>
nlohmann::json nullable(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json ai_account_json(const AiAccount& account) {
  const AiAccountFields& f = account.fields;
  return {{"id", account.id},
          {"name", f.name},
          {"account", f.account},
          {"aiType", f.ai_type},
          {"platform", nullable(f.platform)},
          {"accountType", f.account_type},
          {"usageScope", f.usage_scope},
          {"supportedDevTools", f.dev_tools},
          {"autoRenew", f.auto_renew},
          {"pinned", account.pinned},
          {"status", account.trashed ? "trashed" : "active"},
          {"groupId", nullable(account.group_id)},
          {"revision", account.revision},
          {"lastLaunchedAt", nullable(account.last_launched_at)},
          {"createdAt", account.created_at},
          {"updatedAt", account.updated_at}};
}

nlohmann::json group_json(const AiAccountGroup& group) {
  return {{"id", group.id},
          {"name", group.name},
          {"accountCount", group.account_count},
          {"revision", group.revision},
          {"createdAt", group.created_at},
          {"updatedAt", group.updated_at}};
}

nlohmann::json bind_json(const AiAccountBind& bind) {
  return {{"id", bind.id},
          {"aiAccountId", bind.ai_account_id},
          {"userId", bind.user_id},
          {"userEmail", bind.user_email},
          {"createdAt", bind.created_at}};
}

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
