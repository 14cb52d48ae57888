/*
 * Creates and signs in accounts over the service's public API, so tests start from states that
 * real requests can produce. Each path ends in account_from(), which turns a successful reply into
 * an Account with its token and throws on a refusal, so a broken setup stops the test at once.
 */
#include "support/team.hpp"

#include <stdexcept>

namespace zemko::test {
namespace {

// Accepts both 200 and 201 because sign-in and registration share it; at() throws if a successful
// reply lacks the token or the user.
Account account_from(const Reply& reply, const std::string& email) {
  if (reply.status != 200 && reply.status != 201) {
    throw std::runtime_error("sign-in/up of " + email + " failed: " + reply.body);
  }
  return Account{reply.json.at("token").get<std::string>(), reply.json.at("user"), email};
}

}  // namespace

Account register_owner(const HttpClient& client, const std::string& email,
                       const std::string& company) {
  return account_from(client.send("POST", "/api/v1/auth/register",
                                  nlohmann::json{{"email", email},
                                                 {"password", password},
                                                 {"display_name", "Owner " + email},
                                                 {"company_name", company}}),
                      email);
}

Account sign_in(const HttpClient& client, const std::string& email, const std::string& pass) {
  return account_from(client.send("POST", "/api/v1/auth/login",
                                  nlohmann::json{{"email", email}, {"password", pass}}),
                      email);
}

// Takes two requests: the owner's token creates an invitation that carries the role, then the new
// user registers with its short code. The registration itself names no role.
Account add_member(const HttpClient& client, const Account& owner, const std::string& email,
                   const std::string& role) {
  const Reply invite =
      client.send("POST", "/api/v1/team/invites", nlohmann::json{{"role", role}}, owner.token);
  if (invite.status != 201) throw std::runtime_error("invite failed: " + invite.body);
  return account_from(client.send("POST", "/api/v1/auth/register",
                                  nlohmann::json{{"email", email},
                                                 {"password", password},
                                                 {"display_name", ""},
                                                 {"company_name", ""},
                                                 {"invite_code", invite.json.at("short_code")}}),
                      email);
}

}  // namespace zemko::test
