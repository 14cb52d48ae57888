/*
 * Builds AI-account requests for the tests and sends them through HttpClient. A test usually takes
 * the default body, overrides the members it cares about and posts it; creation throws on a
 * refusal, while listing hands back the raw Reply so that the test can check errors itself.
 */
#include "support/ai_accounts.hpp"

#include <stdexcept>

namespace zemko::test {

nlohmann::json account_body(const std::string& name, const nlohmann::json& changes) {
  nlohmann::json body = {{"name", name},
                         {"account", name + "@provider.example"},
                         {"aiType", "codex"},
                         {"platform", nullptr},
                         {"accountType", "SELF_BUILT"},
                         {"usageScope", "LOCAL"},
                         {"supportedDevTools", nlohmann::json::array()},
                         {"autoRenew", false}};
  // The merge is shallow: a member in `changes` replaces the default whole, and a null is stored
  // as null instead of removing the member.
  body.update(changes);
  return body;
}

nlohmann::json create_account(const HttpClient& client, const std::string& token,
                              const nlohmann::json& body) {
  const Reply reply = client.send("POST", "/api/v1/ai-accounts", body, token);
  if (reply.status != 201) throw std::runtime_error("create AI account failed: " + reply.body);
  return reply.json.at("aiAccount");
}

Reply list_accounts(const HttpClient& client, const std::string& token, const std::string& query) {
  // The query is appended as it stands, so the caller must already have percent-encoded it.
  return client.get("/api/v1/ai-accounts" + (query.empty() ? "" : "?" + query), token);
}

}  // namespace zemko::test
