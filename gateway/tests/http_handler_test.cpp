/*
 * Checks handle_request directly, without a server, for the parts that concern access: which calls
 * work without the bearer key, what the status answer tells, and how a refusal looks. Each test
 * builds a request and passes it in with a fixed identity and an empty key store.
 */
#include "http_handler.h"

#include "account_keys.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zemko::gateway {
namespace {

const GatewayIdentity kIdentity{"0123456789abcdef0123456789abcdef", "127.0.0.1:5317", 77, "1.2.3"};

// An empty authorization leaves the field out altogether, which is not the same as sending it with
// no value.
Request make_request(http::verb verb, const std::string& target, const std::string& authorization) {
  Request request(verb, target, 11);
  if (!authorization.empty()) request.set(http::field::authorization, authorization);
  return request;
}

TEST(HttpHandler, HealthIsOpenAndEverythingElseNeedsTheBearerKey) {
  const std::string good = "Bearer " + kIdentity.api_key;
  AccountKeys keys;
  struct Case {
    http::verb verb;
    std::string target;
    std::string authorization;
    http::status status;
  };
  // The key is checked before the route: /nothing answers 401 without it and 404 with it, so a
  // caller without the key cannot learn which paths exist. Health is open for GET alone; a POST to
  // it needs the key.
  const Case cases[] = {
      {http::verb::get, "/health", "", http::status::ok},
      {http::verb::get, "/health", "Bearer wrong", http::status::ok},
      {http::verb::get, "/status", "", http::status::unauthorized},
      {http::verb::get, "/status", "Bearer wrong", http::status::unauthorized},
      {http::verb::get, "/status", good, http::status::ok},
      {http::verb::post, "/health", "", http::status::unauthorized},
      {http::verb::get, "/nothing", "", http::status::unauthorized},
      {http::verb::get, "/nothing", good, http::status::not_found},
      {http::verb::get, "/control/relay", "", http::status::unauthorized},
      {http::verb::delete_, "/control/relay", "Bearer wrong", http::status::unauthorized},
      {http::verb::get, "/control/accounts/5/keys", "", http::status::unauthorized},
      {http::verb::get, "/control/relay", good, http::status::ok},
  };
  for (const auto& c : cases) {
    auto response = handle_request(make_request(c.verb, c.target, c.authorization), kIdentity, keys);
    EXPECT_EQ(response.result(), c.status) << c.target << " " << c.authorization;
    EXPECT_EQ(response[http::field::content_type], "application/json");
  }
}

TEST(HttpHandler, StatusTellsVersionAddrAndPidButNeverTheKey) {
  AccountKeys keys;
  auto response = handle_request(
      make_request(http::verb::get, "/status", "Bearer " + kIdentity.api_key), kIdentity, keys);

  // Compares the whole object, so a field added to the status answer fails here until it is
  // listed.
  EXPECT_EQ(nlohmann::json::parse(response.body()),
            (nlohmann::json{{"version", "1.2.3"}, {"addr", "127.0.0.1:5317"}, {"pid", 77}}));
  EXPECT_EQ(response.body().find(kIdentity.api_key), std::string::npos);
}

TEST(HttpHandler, RefusalAsksForBearerCredentials) {
  AccountKeys keys;
  auto response = handle_request(make_request(http::verb::get, "/status", ""), kIdentity, keys);
  // A 401 has to name the scheme it expects in this field.
  EXPECT_EQ(response[http::field::www_authenticate], "Bearer");
  EXPECT_EQ(nlohmann::json::parse(response.body()), (nlohmann::json{{"error", "unauthorized"}}));
}

}  // namespace
}  // namespace zemko::gateway
