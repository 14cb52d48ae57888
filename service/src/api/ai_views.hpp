/*
 * Describes the JSON of each listed record once, as a template over its output. The list handlers
 * instantiate it with JsonWriter to write pages, and the inline functions below with
 * JsonObjectBuilder to get a single object, so both forms keep the same members. A member added to
 * a template therefore shows up in both.
 */
#pragma once

#include <nlohmann/json.hpp>

#include "api/views.hpp"
#include "store/ai_records.hpp"

namespace zemko::api {

// JSON forms of the AI-account and usage records, with camelCase members; the listed ones as
// members in name order (see views.hpp).
template <typename Out>
void ai_account_fields(Out& out, const AiAccount& account) {
  // The fields a client sets and those the store keeps end up side by side in one flat object, so
  // a new member goes where its name sorts, whichever struct it comes from.
  const AiAccountFields& f = account.fields;
  out.field("account", f.account);
  out.field("accountType", f.account_type);
  out.field("aiType", f.ai_type);
  out.field("autoRenew", f.auto_renew);
  // The budget is a nested object, written by its own field function for the same kind of output.
  out.object_field("budget", account.budget, budget_fields<Out>);
  out.field("createdAt", account.created_at);
  out.field("groupId", account.group_id);
  out.field("id", account.id);
  out.field("lastLaunchedAt", account.last_launched_at);
  out.field("name", f.name);
  out.field("pinned", account.pinned);
  out.field("platform", f.platform);
  out.field("revision", account.revision);
  // The stored flag goes out as a word: true gives "trashed", false gives "active".
  out.field("status", account.trashed ? "trashed" : "active");
  out.field("supportedDevTools", f.dev_tools);
  out.field("updatedAt", account.updated_at);
  out.field("usageScope", f.usage_scope);
}

template <typename Out>
void group_fields(Out& out, const AiAccountGroup& group) {
  out.field("accountCount", group.account_count);
  out.field("createdAt", group.created_at);
  out.field("id", group.id);
  out.field("name", group.name);
  out.field("revision", group.revision);
  out.field("updatedAt", group.updated_at);
}

template <typename Out>
void bind_fields(Out& out, const AiAccountBind& bind) {
  out.field("aiAccountId", bind.ai_account_id);
  out.field("createdAt", bind.created_at);
  out.field("id", bind.id);
  out.field("userEmail", bind.user_email);
  out.field("userId", bind.user_id);
}

inline nlohmann::json ai_account_json(const AiAccount& account) {
  return object_json(account, ai_account_fields<JsonObjectBuilder>);
}
inline nlohmann::json group_json(const AiAccountGroup& group) {
  return object_json(group, group_fields<JsonObjectBuilder>);
}
inline nlohmann::json bind_json(const AiAccountBind& bind) {
  return object_json(bind, bind_fields<JsonObjectBuilder>);
}

nlohmann::json tokens_json(const TokenCounts& tokens);
nlohmann::json usage_record_json(const UsageRecord& record);

}  // namespace zemko::api
