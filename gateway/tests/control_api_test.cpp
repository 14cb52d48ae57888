/*
 * Runs the gateway's control calls in process, with no socket: a fixture builds HTTP requests,
 * passes them to handle_request and checks both the answer and the AccountKeys store that the call
 * worked on. The tests follow the relay key, which is handed over and taken back, and the local
 * keys of an account, which are issued, installed, listed and revoked. GoogleTest builds a new
 * fixture for each test, so a test begins with its own store, while the steps inside one test
 * build on the state that earlier steps left.
 */
#include "control_api.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zemko::gateway {
namespace {

using nlohmann::json;

// The calls in these tests depend on the key alone, which goes into the bearer field; the address,
// process id and version just complete the struct.
const GatewayIdentity kIdentity{"0123456789abcdef0123456789abcdef", "127.0.0.1:5317", 77, "1.2.3"};
// Long and distinctive, so a search for it in an answer's body cannot match by chance.
const std::string kRelayKey = "zrk_0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";

class ControlApi : public ::testing::Test {
 protected:
  // A call with the gateway's key, through the gateway's own handler.
  Response call(http::verb verb, const std::string& target, const std::string& body = "") {
    // 11 is Beast's way to write HTTP/1.1.
    Request request(verb, target, 11);
    request.set(http::field::authorization, "Bearer " + kIdentity.api_key);
    // A call without a body carries no content type, as a plain GET or DELETE would.
    if (!body.empty()) request.set(http::field::content_type, "application/json");
    request.body() = body;
    // Derives Content-Length from the body, so it has to come after the body is set.
    request.prepare_payload();
    return handle_request(request, kIdentity, keys_);
  }

  // Parsing throws on text that is not JSON, so an answer of another kind fails the test by
  // itself.
  static json body_of(const Response& response) { return json::parse(response.body()); }

  Response hand_over(const json& body) {
    return call(http::verb::put, "/control/relay", body.dump());
  }

  // Changed by the calls and read directly by the tests, which shows that an answer matches what
  // was really stored.
  AccountKeys keys_;
};

// Walks through the whole life of the relay key: none, handed over, shown without the key, taken
// back, and taken back again.
TEST_F(ControlApi, TheRelayKeyIsHandedOverAndTakenBackButNeverShown) {
  EXPECT_EQ(body_of(call(http::verb::get, "/control/relay")),
            (json{{"handedOver", false}, {"serviceUrl", nullptr}}));
  auto handed = hand_over({{"relayKey", kRelayKey}, {"serviceUrl", "https://team.example/zemko"}});
  EXPECT_EQ(handed.result(), http::status::ok);
  // An assertion that ends the test, because the next lines dereference the relay.
  ASSERT_TRUE(keys_.relay());
  EXPECT_EQ(keys_.relay()->relay_key, kRelayKey);
  EXPECT_EQ(keys_.relay()->service.base_path, "/zemko");
  auto shown = call(http::verb::get, "/control/relay");
  EXPECT_EQ(body_of(shown),
            (json{{"handedOver", true}, {"serviceUrl", "https://team.example/zemko"}}));
  EXPECT_EQ(shown.body().find(kRelayKey), std::string::npos);

  EXPECT_EQ(call(http::verb::delete_, "/control/relay").result(), http::status::ok);
  EXPECT_FALSE(keys_.relay());
  // Taking the key back when none is held still succeeds, so the host can repeat the call without
  // harm.
  EXPECT_EQ(call(http::verb::delete_, "/control/relay").result(), http::status::ok);
}

TEST_F(ControlApi, AHandOverThatIsNotWhole) {
  const json good = {{"relayKey", kRelayKey}, {"serviceUrl", "http://127.0.0.1:8787"}};
  // Replaces one field of a good body, so a refusal can be due to that field alone.
  auto with = [&](const char* name, json value) {
    json body = good;
    body[name] = std::move(value);
    return body.dump();
  };
  // The long key is one character over its limit, and the same limit exactly is accepted after the
  // loop, which pins the bound from both sides. The long URL is 21 characters over, since the
  // limit's worth of letters follows a 21-character prefix.
  const std::pair<std::string, std::string> cases[] = {
      {"NotJson", "{"},
      {"NotAnObject", "[1]"},
      {"NoKey", json{{"serviceUrl", "http://127.0.0.1:8787"}}.dump()},
      {"NoService", json{{"relayKey", kRelayKey}}.dump()},
      {"EmptyKey", with("relayKey", "")},
      {"KeyWithSpace", with("relayKey", "zrk_a b")},
      {"KeyWithNewline", with("relayKey", "zrk_a\nb")},
      {"KeyTooLong", with("relayKey", std::string(kRelayKeyLimit + 1, 'k'))},
      {"KeyNotText", with("relayKey", 5)},
      {"ServiceNotHttp", with("serviceUrl", "ftp://team.example")},
      {"ServiceWithUser", with("serviceUrl", "https://me@team.example")},
      {"ServiceWithQuery", with("serviceUrl", "https://team.example/?x=1")},
      {"ServiceTooLong",
       with("serviceUrl", "https://team.example/" + std::string(kServiceUrlLimit, 'p'))},
  };
  for (const auto& [name, body] : cases) {
    auto answer = call(http::verb::put, "/control/relay", body);
    EXPECT_EQ(answer.result(), http::status::bad_request) << name;
    EXPECT_EQ(body_of(answer), (json{{"error", "invalid_request"}})) << name;
    // Checked after each case, so a body that was refused but stored anyway is reported under its
    // own name.
    EXPECT_FALSE(keys_.relay()) << name;
  }
  // The longest key taken.
  EXPECT_EQ(hand_over(json::parse(with("relayKey", std::string(kRelayKeyLimit, 'k')))).result(),
            http::status::ok);
}

// Follows one local key from issue to revocation and checks that another account neither sees it
// nor can revoke it.
TEST_F(ControlApi, LocalKeysAreIssuedListedAndRevoked) {
  auto issued = call(http::verb::post, "/control/accounts/42/keys", R"({"kind":"CLOUD_SYNC"})");
  ASSERT_EQ(issued.result(), http::status::created);
  auto made = body_of(issued);
  const std::string secret = made["key"];
  // The secret from the answer must open the account in the store, with the kind that was asked
  // for.
  EXPECT_EQ(keys_.kind_for(42, secret), AccountKind::cloud_sync);
  EXPECT_EQ(made["localKey"]["accountId"], 42);
  EXPECT_EQ(made["localKey"]["kind"], "CLOUD_SYNC");
  // The time comes from the clock during the call, so just its type can be fixed here.
  EXPECT_TRUE(made["localKey"]["createdAt"].is_number_integer());

  auto listed = call(http::verb::get, "/control/accounts/42/keys");
  // The listing must hold exactly the description that the issue answer gave, as an array of one.
  EXPECT_EQ(body_of(listed), (json{{"items", {made["localKey"]}}}));
  // The issue answer is where the secret is told; the listing must not repeat it.
  EXPECT_EQ(listed.body().find(secret), std::string::npos);
  EXPECT_EQ(body_of(call(http::verb::get, "/control/accounts/43/keys")),
            (json{{"items", json::array()}}));

  const std::string id = made["localKey"]["id"];
  // The id exists, but under account 42. Through account 43 it is not found, and the next call
  // proves that the key survived the attempt.
  EXPECT_EQ(call(http::verb::delete_, "/control/accounts/43/keys/" + id).result(),
            http::status::not_found);
  EXPECT_EQ(call(http::verb::delete_, "/control/accounts/42/keys/" + id).result(),
            http::status::ok);
  EXPECT_EQ(keys_.kind_for(42, secret), std::nullopt);
  // Unlike the relay key, a local key that is already gone answers 404 on a second delete.
  EXPECT_EQ(call(http::verb::delete_, "/control/accounts/42/keys/" + id).result(),
            http::status::not_found);
}

TEST_F(ControlApi, KeyCallsThatCannotBeTaken) {
  struct Case {
    http::verb verb;
    std::string target;
    std::string body;
    http::status status;
    std::string code;
  };
  // The cases fall into three groups. A known path with an unusable body gives 400, a path that
  // names no account or no route gives 404, and a known path with the wrong verb gives 405.
  // Account 0 counts as no account.
  const Case cases[] = {
      {http::verb::post, "/control/accounts/42/keys", "", http::status::bad_request,
       "invalid_request"},
      {http::verb::post, "/control/accounts/42/keys", R"({"kind":"SHARED"})",
       http::status::bad_request, "invalid_request"},
      {http::verb::post, "/control/accounts/42/keys", R"({"kind":["LOCAL"]})",
       http::status::bad_request, "invalid_request"},
      {http::verb::post, "/control/accounts/0/keys", R"({"kind":"LOCAL"})", http::status::not_found,
       "not_found"},
      {http::verb::post, "/control/accounts/abc/keys", R"({"kind":"LOCAL"})",
       http::status::not_found, "not_found"},
      {http::verb::get, "/control/accounts/42", "", http::status::not_found, "not_found"},
      {http::verb::get, "/control/accounts/42/keys/", "", http::status::not_found, "not_found"},
      {http::verb::get, "/control/accounts/42/other", "", http::status::not_found, "not_found"},
      {http::verb::get, "/control/nothing", "", http::status::not_found, "not_found"},
      {http::verb::put, "/control/accounts/42/keys", "", http::status::method_not_allowed,
       "method_not_allowed"},
      {http::verb::get, "/control/accounts/42/keys/abc", "", http::status::method_not_allowed,
       "method_not_allowed"},
      {http::verb::post, "/control/relay", "", http::status::method_not_allowed,
       "method_not_allowed"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.verb, c.target, c.body);
    EXPECT_EQ(answer.result(), c.status) << c.target << " " << c.body;
    EXPECT_EQ(body_of(answer), (json{{"error", c.code}})) << c.target << " " << c.body;
  }
  // None of the refused calls may have left a key behind on the account they named.
  EXPECT_TRUE(keys_.list(42).empty());
}

TEST_F(ControlApi, AnAccountsKeysAreBounded) {
  // Fills the account to its limit; a failure here ends the test, since the refusal below means
  // something just at the full count.
  for (std::size_t i = 0; i < AccountKeys::kKeysPerAccount; ++i)
    ASSERT_EQ(call(http::verb::post, "/control/accounts/1/keys", R"({"kind":"LOCAL"})").result(),
              http::status::created);
  auto refused = call(http::verb::post, "/control/accounts/1/keys", R"({"kind":"LOCAL"})");
  EXPECT_EQ(refused.result(), http::status::conflict);
  EXPECT_EQ(body_of(refused), (json{{"error", "local_key_limit_reached"}}));
}

// The host can bring back a key it kept, giving id, secret and creation time itself, where an
// issue call lets the gateway make them.
TEST_F(ControlApi, AKeyTheHostKeptIsInstalledAgainAndOpensItsAccount) {
  // A secret is the prefix zlk_ and 64 characters, and an id has 16; the refusals in the next test
  // mark the edges of both.
  const std::string secret = "zlk_" + std::string(64, 'a');
  const std::string id = "0123456789abcdef";
  const json body = {{"kind", "CLOUD_SYNC"}, {"key", secret}, {"createdAt", 1700000000}};
  auto installed = call(http::verb::put, "/control/accounts/42/keys/" + id, body.dump());
  ASSERT_EQ(installed.result(), http::status::ok);
  // The creation time must come back as sent, 1700000000, and not as the time of the install.
  const json view = {
      {"id", id}, {"accountId", 42}, {"kind", "CLOUD_SYNC"}, {"createdAt", 1700000000}};
  EXPECT_EQ(body_of(installed), (json{{"localKey", view}}));
  EXPECT_EQ(installed.body().find(secret), std::string::npos);
  EXPECT_EQ(keys_.kind_for(42, secret), AccountKind::cloud_sync);
  EXPECT_EQ(keys_.kind_for(43, secret), std::nullopt);

  // Installing again (a second hand-over) keeps one key; a new secret replaces the old one.
  const std::string renewed = "zlk_" + std::string(64, 'b');
  // Same id with another secret and kind: the entry is overwritten as a whole, so the list stays
  // at one and the first secret stops working.
  json again = body;
  again["key"] = renewed;
  again["kind"] = "LOCAL";
  EXPECT_EQ(call(http::verb::put, "/control/accounts/42/keys/" + id, again.dump()).result(),
            http::status::ok);
  EXPECT_EQ(keys_.list(42).size(), 1u);
  EXPECT_EQ(keys_.kind_for(42, secret), std::nullopt);
  EXPECT_EQ(keys_.kind_for(42, renewed), AccountKind::local);
  EXPECT_EQ(call(http::verb::delete_, "/control/accounts/42/keys/" + id).result(),
            http::status::ok);
  EXPECT_EQ(keys_.kind_for(42, renewed), std::nullopt);
}

TEST_F(ControlApi, AnInstallThatIsNotWhole) {
  const std::string id = "0123456789abcdef";
  const json good = {{"kind", "LOCAL"}, {"key", "zlk_" + std::string(64, 'c')}, {"createdAt", 5}};
  auto with = [&](const char* name, json value) {
    json body = good;
    body[name] = std::move(value);
    return body.dump();
  };
  // Drops one field, to tell an absent value from a wrong one.
  auto without = [&](const char* name) {
    json body = good;
    body.erase(name);
    return body.dump();
  };
  // The key without prefix has 68 characters, the right total length, so it fails on the prefix
  // alone. The lengths 63 and 65 stand on either side of the valid 64. The time 9007199254740992
  // is 2 to the power 53, and it is already too large.
  const std::pair<std::string, std::string> bodies[] = {
      {"NotJson", "{"},
      {"NotAnObject", "[1]"},
      {"NoKind", without("kind")},
      {"NoKey", without("key")},
      {"NoTime", without("createdAt")},
      {"OtherKind", with("kind", "SHARED")},
      {"KeyWithoutPrefix", with("key", std::string(68, 'c'))},
      {"KeyTooShort", with("key", "zlk_" + std::string(63, 'c'))},
      {"KeyTooLong", with("key", "zlk_" + std::string(65, 'c'))},
      {"KeyInCapitals", with("key", "zlk_" + std::string(64, 'C'))},
      {"KeyNotText", with("key", 7)},
      {"TimeNegative", with("createdAt", -1)},
      {"TimeTooLarge", with("createdAt", 9007199254740992)},
      {"TimeFractional", with("createdAt", 1.5)},
      {"TimeText", with("createdAt", "5")},
  };
  for (const auto& [name, body] : bodies) {
    auto answer = call(http::verb::put, "/control/accounts/42/keys/" + id, body);
    EXPECT_EQ(answer.result(), http::status::bad_request) << name;
    EXPECT_EQ(body_of(answer), (json{{"error", "invalid_request"}})) << name;
  }
  // One character short, one too many, capital letters, and a letter past f: an id is exactly 16
  // lower-case hex digits.
  const std::string ids[] = {"0123456789abcde", "0123456789abcdef0", "0123456789ABCDEF",
                             "0123456789abcdeg"};
  for (const auto& bad : ids) {
    auto answer = call(http::verb::put, "/control/accounts/42/keys/" + bad, good.dump());
    EXPECT_EQ(answer.result(), http::status::bad_request) << bad;
  }
  EXPECT_TRUE(keys_.list(42).empty());
}

// Issued and installed keys count against the same limit, so an install cannot get round it.
TEST_F(ControlApi, InstalledKeysAreBoundedAsIssuedOnesAre) {
  for (std::size_t i = 0; i < AccountKeys::kKeysPerAccount; ++i)
    ASSERT_EQ(call(http::verb::post, "/control/accounts/1/keys", R"({"kind":"LOCAL"})").result(),
              http::status::created);
  const json body = {{"kind", "LOCAL"}, {"key", "zlk_" + std::string(64, 'd')}, {"createdAt", 5}};
  auto refused = call(http::verb::put, "/control/accounts/1/keys/0123456789abcdef", body.dump());
  EXPECT_EQ(refused.result(), http::status::conflict);
  EXPECT_EQ(body_of(refused), (json{{"error", "local_key_limit_reached"}}));
  // The refused secret must not open the account either.
  EXPECT_EQ(keys_.kind_for(1, body["key"].get<std::string>()), std::nullopt);
}

}  // namespace
}  // namespace zemko::gateway
