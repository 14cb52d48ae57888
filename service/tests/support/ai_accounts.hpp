#pragma once

#include <string>

#include "support/team.hpp"

namespace zemko::test {

// A valid AI-account body; `changes` replaces or adds members.
nlohmann::json account_body(const std::string& name,
                            const nlohmann::json& changes = nlohmann::json::object());
// Creates an AI account as `token` and answers the saved record.
nlohmann::json create_account(const HttpClient& client, const std::string& token,
                              const nlohmann::json& body);
// The caller's list for a query such as "page=1&size=20&trash=true".
Reply list_accounts(const HttpClient& client, const std::string& token, const std::string& query);

}  // namespace zemko::test
