#pragma once

#include <string>

#include "support/http_client.hpp"
#include "support/service_process.hpp"

namespace zemko::test {

inline const std::string password = "correct horse";

struct Account {
  std::string token;
  nlohmann::json user;
  std::string email;
  long long id() const { return user.at("id").get<long long>(); }
};

// Registers a main account (and its team).
Account register_owner(const HttpClient& client, const std::string& email,
                       const std::string& company = "Acme");
Account sign_in(const HttpClient& client, const std::string& email,
                const std::string& pass = password);
// Adds a member through an invitation of `owner`, so it can carry any role.
Account add_member(const HttpClient& client, const Account& owner, const std::string& email,
                   const std::string& role = "member");

// A running service with a fresh database; each test gets its own.
struct ServiceFixture {
  TempDir dir;
  ServiceProcess service{dir.path()};
  HttpClient client{service.port()};
};

}  // namespace zemko::test
