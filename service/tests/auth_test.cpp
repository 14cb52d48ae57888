// Sign-up, sign-in, sign-out, password change, display name and deletion over HTTP.
#include <gtest/gtest.h>

#include <functional>

#include "support/team.hpp"
#include "support/test_database.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;

// GoogleTest builds a new fixture object for each test, so tests can register the same addresses
// again without meeting each other's accounts.
class AuthTest : public ::testing::Test, protected ServiceFixture {};

TEST_F(AuthTest, RegistersMainAccountAndSignsInCaseInsensitively) {
  const Account owner = register_owner(client, "Boss@Example.com");
  // The address comes back as typed, although it is matched without regard to case.
  EXPECT_EQ(owner.user["email"], "Boss@Example.com");
  EXPECT_EQ(owner.user["user_type"], "main");
  EXPECT_EQ(owner.user["role"], "owner");
  EXPECT_EQ(owner.user["display_name"], "Owner Boss@Example.com");
  EXPECT_EQ(owner.user["company_name"], "Acme");

  // Surrounding spaces and different letter case must still lead to the same account.
  const Account again = sign_in(client, "  boss@EXAMPLE.com ");
  EXPECT_EQ(again.id(), owner.id());
  // Each sign-in opens a session of its own. The sign-out and password tests build on this by
  // holding two tokens for one account.
  EXPECT_NE(again.token, owner.token);
  // This plain read recurs through these tests as a probe: 200 means the token is live,
  // "unauthorized" means its session has ended.
  EXPECT_EQ(client.get("/api/v1/team/role-presets", again.token).status, 200u);
}

TEST_F(AuthTest, LogoutEndsOnlyThatSession) {
  const Account first = register_owner(client, "a@example.com");
  const Account second = sign_in(client, "a@example.com");
  EXPECT_EQ(client.send("POST", "/api/v1/auth/logout", std::nullopt, second.token).status, 200u);
  const Reply refused = client.get("/api/v1/team/role-presets", second.token);
  EXPECT_EQ(refused.status, 401u);
  EXPECT_EQ(refused.error(), "unauthorized");
  // The first session belongs to the same account, so this shows that sign-out goes by token and
  // not by user.
  EXPECT_EQ(client.get("/api/v1/team/role-presets", first.token).status, 200u);
}

TEST_F(AuthTest, PasswordChangeKeepsOnlyTheNewSession) {
  const Account first = register_owner(client, "a@example.com");
  const Account second = sign_in(client, "a@example.com");

  // The two refused changes come first because they must leave both the password and `first.token`
  // working: the accepted change below depends on each. The second one fails on length alone, its
  // new password being seven characters long.
  const Reply wrong = client.send(
      "PUT", "/api/v1/me/password",
      json{{"current_password", "not it at all"}, {"new_password", "another secret"}}, first.token);
  EXPECT_EQ(wrong.error(), "invalid_credentials");
  const Reply short_new =
      client.send("PUT", "/api/v1/me/password",
                  json{{"current_password", password}, {"new_password", "1234567"}}, first.token);
  EXPECT_EQ(short_new.error(), "password_too_short");

  const Reply changed = client.send(
      "PUT", "/api/v1/me/password",
      json{{"current_password", password}, {"new_password", "another secret"}}, first.token);
  ASSERT_EQ(changed.status, 200u) << changed.body;
  // The reply carries a new token. A client has to switch to it, because the token that made the
  // request ends along with the other sessions.
  const std::string token = changed.json.at("token");
  EXPECT_EQ(client.get("/api/v1/team/role-presets", token).status, 200u);
  EXPECT_EQ(client.get("/api/v1/team/role-presets", first.token).error(), "unauthorized");
  EXPECT_EQ(client.get("/api/v1/team/role-presets", second.token).error(), "unauthorized");
  // The old password must stop working, or ending the sessions would achieve little: its holder
  // could just sign in again.
  EXPECT_EQ(client
                .send("POST", "/api/v1/auth/login",
                      json{{"email", "a@example.com"}, {"password", password}})
                .error(),
            "invalid_credentials");
  EXPECT_EQ(sign_in(client, "a@example.com", "another secret").id(), first.id());
}

TEST_F(AuthTest, DisplayNameIsTrimmedAndAtMost64Characters) {
  const Account owner = register_owner(client, "a@example.com");
  // `stored_or_error` is read according to `status`: the name expected back for 200, otherwise the
  // error code.
  struct Case {
    std::string name;
    unsigned status;
    std::string stored_or_error;
  };
  // Each of these characters takes three bytes in UTF-8, so the text is 64 characters but 192
  // bytes. Accepting it proves that the limit counts characters; a limit of 64 bytes would stop
  // after the 21st.
  const std::string cjk64 = [] {
    std::string text;
    for (int i = 0; i < 64; ++i) text += "名";
    return text;
  }();
  // The pairs sit on both sides of the limit: 64 characters pass, and one more "x" makes 65 and
  // fails. A name of spaces alone is trimmed to an empty one, which is accepted and not treated as
  // missing.
  const std::vector<Case> cases = {
      {"  Neo  ", 200, "Neo"},
      {cjk64, 200, cjk64},
      {cjk64 + "x", 400, "display_name_too_long"},
      {std::string(65, 'a'), 400, "display_name_too_long"},
      {"   ", 200, ""},
  };
  for (const Case& c : cases) {
    const Reply reply =
        client.send("PUT", "/api/v1/account/name", json{{"display_name", c.name}}, owner.token);
    EXPECT_EQ(reply.status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(reply.json["user"]["display_name"], c.stored_or_error);
      // The reply holds the whole user, so this also checks that a rename leaves the address
      // alone.
      EXPECT_EQ(reply.json["user"]["email"], "a@example.com");
    } else {
      EXPECT_EQ(reply.error(), c.stored_or_error);
    }
  }
  // A value of the wrong type and an absent key are different errors: 5 gives "invalid_request",
  // an empty object "missing_param".
  EXPECT_EQ(
      client.send("PUT", "/api/v1/account/name", json{{"display_name", 5}}, owner.token).error(),
      "invalid_request");
  EXPECT_EQ(client.send("PUT", "/api/v1/account/name", json::object(), owner.token).error(),
            "missing_param");
}

TEST_F(AuthTest, DeletingTheMainAccountClosesTheTeamForGood) {
  const Account owner = register_owner(client, "boss@example.com");
  const Account member = add_member(client, owner, "m@example.com");
  // An ASSERT, because the checks below mean nothing if the team is still open.
  ASSERT_EQ(client.send("DELETE", "/api/v1/auth", std::nullopt, owner.token).status, 200u);

  EXPECT_EQ(client.get("/api/v1/team/role-presets", owner.token).error(), "unauthorized");
  // The member did nothing, yet loses the session too: deleting the main account reaches the whole
  // team.
  EXPECT_EQ(client.get("/api/v1/team/role-presets", member.token).error(), "unauthorized");
  // Neither address is released. Sign-in answers "account_disabled" and not "invalid_credentials",
  // so the account is still recognised, and registering the address again finds it taken.
  for (const std::string& email : std::vector<std::string>{"boss@example.com", "m@example.com"}) {
    const Reply login =
        client.send("POST", "/api/v1/auth/login", json{{"email", email}, {"password", password}});
    EXPECT_EQ(login.error(), "account_disabled") << email;
    const Reply again = client.send("POST", "/api/v1/auth/register",
                                    json{{"email", email}, {"password", password}});
    EXPECT_EQ(again.error(), "email_taken") << email;
  }
}

TEST_F(AuthTest, SubAccountMayNotDeleteItself) {
  const Account owner = register_owner(client, "boss@example.com");
  // Made an admin so that the refusal cannot be put down to a low role: it follows from being a
  // sub account.
  const Account member = add_member(client, owner, "m@example.com", "admin");
  const Reply reply = client.send("DELETE", "/api/v1/auth", std::nullopt, member.token);
  EXPECT_EQ(reply.status, 403u);
  EXPECT_EQ(reply.error(), "sub_forbidden");
  // The refused request must have no side effect, so the member's session still works.
  EXPECT_EQ(client.get("/api/v1/team/role-presets", member.token).status, 200u);
}

TEST_F(AuthTest, RegistrationRefusesBadInput) {
  // Needed by the case below that registers the same address in capitals.
  register_owner(client, "taken@example.com");
  struct Case {
    std::string label;
    json body;
    unsigned status;
    std::string error;
  };
  const json good = {{"email", "new@example.com"}, {"password", password}};
  // Copies the valid body and replaces or adds one field, so that a refusal can be traced to that
  // field alone.
  const auto with = [&good](const std::string& key, const json& value) {
    json body = good;
    body[key] = value;
    return body;
  };
  // Boundary values are one step outside the limits: "1234567" has seven characters where eight
  // are enough, and the long name has 65 where 64 are allowed. A taken address answers 409, as the
  // input itself is well formed; the other cases answer 400. The last case wraps a valid body in
  // an array, so only its outer type is wrong.
  const std::vector<Case> cases = {
      {"missing email", json{{"password", password}}, 400, "missing_param"},
      {"missing password", json{{"email", "x@example.com"}}, 400, "missing_param"},
      {"email not text", with("email", 42), 400, "invalid_request"},
      {"password not text", with("password", 12345678), 400, "invalid_request"},
      {"display name not text", with("display_name", json::array()), 400, "invalid_request"},
      {"bad email", with("email", "not-an-email"), 400, "invalid_email"},
      {"email with inner space", with("email", "a b@example.com"), 400, "invalid_email"},
      {"email without dot", with("email", "a@example"), 400, "invalid_email"},
      {"short password", with("password", "1234567"), 400, "password_too_short"},
      {"long display name", with("display_name", std::string(65, 'n')), 400,
       "display_name_too_long"},
      {"taken email in other case", with("email", "TAKEN@example.com"), 409, "email_taken"},
      {"unknown invite code", with("invite_code", "ZZZZZZZZ"), 400, "invalid_invite"},
      {"unknown invite token", with("invite_token", "abc"), 400, "invalid_invite"},
      {"body is an array", json::array({good}), 400, "invalid_request"},
  };
  for (const Case& c : cases) {
    const Reply reply = client.send("POST", "/api/v1/auth/register", c.body);
    EXPECT_EQ(reply.status, c.status) << c.label << ": " << reply.body;
    EXPECT_EQ(reply.error(), c.error) << c.label;
  }
  // Sent with `raw` because the text breaks off inside a string, which a json value could never
  // serialise to. Text that does not parse gets the same error as a body of the wrong shape.
  const Reply malformed = client.raw("POST", "/api/v1/auth/register", R"({"email": "x@)",
                                     {{"Content-Type", "application/json"}});
  EXPECT_EQ(malformed.status, 400u);
  EXPECT_EQ(malformed.error(), "invalid_request");

  // Eight spaces are a valid password: passwords are taken as typed.
  const Reply spaces = client.send("POST", "/api/v1/auth/register", with("password", "        "));
  EXPECT_EQ(spaces.status, 201u) << spaces.body;
}

TEST_F(AuthTest, AddressesThatLookAlikeAreOneAccount) {
  // The account is stored with the single character U+00E9; the forms below must all be recognised
  // as this address.
  const Account owner = register_owner(client, "x\u00e9@example.com");
  const std::vector<std::pair<std::string, std::string>> lookalikes = {
      {"decomposed", "xe\u0301@example.com"},
      {"upper case", "X\u00c9@EXAMPLE.COM"},
      {"upper case decomposed", "XE\u0301@example.com"},
      {"fullwidth letter", "\uff58\u00e9@example.com"},
      {"fullwidth domain", "x\u00e9@\uff45\uff58\uff41\uff4d\uff50\uff4c\uff45.com"},
  };
  // Three ways in are tried for each form: registration, adding a member and sign-in. If one of
  // them built its key differently, a second account could appear beside the first, or the owner
  // could be turned away.
  for (const auto& [name, address] : lookalikes) {
    const Reply taken = client.send("POST", "/api/v1/auth/register",
                                    json{{"email", address}, {"password", password}});
    EXPECT_EQ(taken.status, 409u) << name << ": " << taken.body;
    EXPECT_EQ(taken.error(), "email_taken") << name;
    const Reply member = client.send("POST", "/api/v1/sub-users",
                                     json{{"email", address}, {"password", password}}, owner.token);
    EXPECT_EQ(member.error(), "email_taken") << name;
    EXPECT_EQ(sign_in(client, address).id(), owner.id()) << name;
  }
  // Neither address is stored yet, so the clash is between the two items themselves. Both reduce
  // to y with U+00E9, which must be noticed within the batch and is reported as "duplicate_email"
  // instead of "email_taken".
  const Reply batch = client.send(
      "POST", "/api/v1/sub-users/batch",
      json{{"password_mode", "RANDOM"},
           {"items", json::array({{{"display_name", "A"}, {"email", "ye\u0301@example.com"}},
                                  {{"display_name", "B"}, {"email", "Y\u00c9@example.com"}}})}},
      owner.token);
  EXPECT_EQ(batch.error(), "duplicate_email") << batch.body;
}

TEST_F(AuthTest, AddressesWithCharactersShownAsNothingAreRefused) {
  const Account owner = register_owner(client, "boss@example.com");
  const std::vector<std::pair<std::string, std::string>> characters = {
      {"Arabic letter mark", "\u061c"},
      {"combining grapheme joiner", "\u034f"},
      {"Hangul choseong filler", "\u115f"},
      {"Hangul jungseong filler", "\u1160"},
      {"Hangul filler", "\u3164"},
      {"halfwidth Hangul filler", "\uffa0"},
      {"braille blank", "\u2800"},
      {"Mongolian variation selector", "\u180b"},
      {"Khmer vowel inherent", "\u17b4"},
      {"musical symbol begin beam", "\U0001d173"},
      {"shorthand format letter overlap", "\U0001bca0"},
  };
  for (const auto& [name, character] : characters) {
    // The character stands between two letters because at either end trimming might remove it, and
    // the address would then be accepted.
    const std::string address = "a" + character + "b@example.com";
    const Reply registered = client.send("POST", "/api/v1/auth/register",
                                         json{{"email", address}, {"password", password}});
    EXPECT_EQ(registered.status, 400u) << name << ": " << registered.body;
    EXPECT_EQ(registered.error(), "invalid_email") << name;
    const Reply member = client.send("POST", "/api/v1/sub-users",
                                     json{{"email", address}, {"password", password}}, owner.token);
    EXPECT_EQ(member.error(), "invalid_email") << name;
    // The batch has its own request format, so the address rule is checked there separately.
    // `json::array` is spelled out because nested braces alone can be read as an object.
    const Reply batch =
        client.send("POST", "/api/v1/sub-users/batch",
                    json{{"password_mode", "RANDOM"},
                         {"items", json::array({{{"display_name", "M"}, {"email", address}}})}},
                    owner.token);
    EXPECT_EQ(batch.error(), "invalid_email") << name;
  }
}

TEST_F(AuthTest, SignInRefusesWrongOrMissingCredentials) {
  register_owner(client, "a@example.com");
  struct Case {
    json body;
    unsigned status;
    std::string error;
  };
  // A wrong password and an unknown address get the same status and error, so the reply does not
  // reveal which addresses have accounts. An empty address counts as missing, while a password of
  // the wrong type is an invalid request.
  const std::vector<Case> cases = {
      {json{{"email", "a@example.com"}, {"password", "wrong password"}}, 401,
       "invalid_credentials"},
      {json{{"email", "nobody@example.com"}, {"password", password}}, 401, "invalid_credentials"},
      {json{{"email", "a@example.com"}}, 400, "missing_param"},
      {json{{"email", ""}, {"password", password}}, 400, "missing_param"},
      {json{{"email", "a@example.com"}, {"password", true}}, 400, "invalid_request"},
  };
  for (const Case& c : cases) {
    const Reply reply = client.send("POST", "/api/v1/auth/login", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body.dump();
    EXPECT_EQ(reply.error(), c.error) << c.body.dump();
  }
}

TEST_F(AuthTest, RepeatedFailuresLockTheAddressForAWhile) {
  register_owner(client, "a@example.com");
  register_owner(client, "b@example.com");
  const json wrong = {{"email", "a@example.com"}, {"password", "guess guess"}};
  // Five failures are still answered as wrong passwords; the lock shows from the sixth request on.
  for (int attempt = 0; attempt < 5; ++attempt) {
    EXPECT_EQ(client.send("POST", "/api/v1/auth/login", wrong).error(), "invalid_credentials");
  }
  // The password is right this time, so the refusal comes from the lock. The capital A shows that
  // failures are counted for the account's address and not for the spelling that was typed.
  const Reply locked = client.send("POST", "/api/v1/auth/login",
                                   json{{"email", "A@example.com"}, {"password", password}});
  EXPECT_EQ(locked.status, 429u);
  EXPECT_EQ(locked.error(), "rate_limited");
  EXPECT_FALSE(locked.header("Retry-After").empty());
  // Another account signs in from the same client, so the lock belongs to the address and not to
  // the machine.
  EXPECT_EQ(sign_in(client, "b@example.com").user["email"], "b@example.com");
}

TEST_F(AuthTest, OverlongAddressIsRefusedBeforeAnythingIsStored) {
  const std::string domain = "@overlong.example";
  // 255 is the first length over the limit. The domain part is 17 bytes, so that address starts
  // with 238 letters x.
  for (const std::size_t bytes : {std::size_t{255}, std::size_t{4096}, std::size_t{60000}}) {
    const std::string email = std::string(bytes - domain.size(), 'x') + domain;
    const Reply reply = client.send("POST", "/api/v1/auth/login",
                                    json{{"email", email}, {"password", "wrong password"}});
    EXPECT_EQ(reply.status, 400u) << bytes;
    EXPECT_EQ(reply.error(), "invalid_email") << bytes;
  }
  // This search has to come before the 254-byte address below is tried: that one has the same
  // domain, and its failure is recorded.
  EXPECT_EQ(stored_text(dir.path()).find(domain), std::string::npos);
  // 254 bytes is an address: it is checked and its failure counted.
  const std::string longest = std::string(254 - domain.size(), 'x') + domain;
  EXPECT_EQ(client
                .send("POST", "/api/v1/auth/login",
                      json{{"email", longest}, {"password", "wrong password"}})
                .error(),
            "invalid_credentials");
}

TEST_F(AuthTest, FailureRecordsGoOnceTheyNoLongerMatter) {
  // None of these addresses has an account, so failures must be recorded for unknown addresses as
  // well. The three records therefore come from sign-in attempts alone.
  const auto fail_for = [this](const std::string& email) {
    const Reply reply = client.send("POST", "/api/v1/auth/login",
                                    json{{"email", email}, {"password", "wrong password"}});
    EXPECT_EQ(reply.error(), "invalid_credentials") << email;
  };
  // The count comes back as text, which is why it is compared with "0" and "1" as strings.
  const auto records_of = [this](const std::string& email) {
    return query_value(dir.path(),
                       "SELECT COUNT(*) FROM sign_in_throttle WHERE email_key = '" + email + "'");
  };
  fail_for("old@nowhere.example");
  fail_for("recent@nowhere.example");
  ASSERT_EQ(records_of("old@nowhere.example"), "1");
  // As if the old failure had been an hour ago, long past its counting window.
  execute_sql(dir.path(),
              "UPDATE sign_in_throttle SET last_failure_at = last_failure_at - 3600, "
              "locked_until = 0, forgotten_at = forgotten_at - 3600 "
              "WHERE email_key = 'old@nowhere.example'");
  // A failure for a third address is the request after which the old record must be gone. Nobody
  // has to try the old address again for it to be cleared, so records of addresses tried once do
  // not pile up.
  fail_for("new@nowhere.example");
  EXPECT_EQ(records_of("old@nowhere.example"), "0");
  EXPECT_EQ(records_of("recent@nowhere.example"), "1");
  EXPECT_EQ(records_of("new@nowhere.example"), "1");
}

// A sign-in of boss@example.com from a given client address, through a proxy the service trusts.
Reply sign_in_from(const HttpClient& client, const std::string& address, const std::string& pass) {
  // Built with `raw` because the forwarded address has to go in a header; the body is therefore
  // serialised here and its content type given by hand.
  return client.raw("POST", "/api/v1/auth/login",
                    json{{"email", "boss@example.com"}, {"password", pass}}.dump(),
                    {{"Content-Type", "application/json"}, {"X-Forwarded-For", address}});
}

// The tests reach the service over loopback, so that peer has to be trusted before X-Forwarded-For
// can decide the client address. Without it these tests could not stand in for different clients.
const std::vector<std::string> behind_proxy = {"--trusted-proxies", "127.0.0.1"};

TEST(SignInThrottle, StrangersShareOneLimitWhileTheOwnerSignsInFromAKnownAddress) {
  struct Case {
    std::string label;
    std::string owner_first;  // where the owner signed in before
    std::string owner_again;  // where the owner signs in while strangers are locked out
    // Turns a number from 0 to 19 into a client address that differs for each number.
    std::function<std::string(int)> stranger;
  };
  const std::vector<Case> cases = {
      {"IPv4 addresses", "203.0.113.1", "203.0.113.1",
       [](int i) { return "198.51.100." + std::to_string(i + 1); }},
      {"IPv6 /64s", "2001:db8:ffff:1::1", "2001:db8:ffff:1::2",
       [](int i) { return "2001:db8:" + std::to_string(i + 1) + "::" + std::to_string(i + 7); }},
  };
  for (const Case& c : cases) {
    // Each case gets its own directory and service, so failures counted for IPv4 cannot use up the
    // limit for IPv6. The directory is declared first and so outlives the process that uses it.
    TempDir dir;
    ServiceProcess service(dir.path(), behind_proxy);
    const HttpClient client(service.port());
    register_owner(client, "boss@example.com");
    // This success is what makes the address known, so it must come before the guesses; once the
    // strangers are locked, a new address is refused even with the right password.
    ASSERT_EQ(sign_in_from(client, c.owner_first, password).status, 200u) << c.label;

    // Three rounds over 20 stranger addresses: five guesses are checked, then all are locked.
    int checked = 0;
    int locked = 0;
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 20; ++i) {
        const Reply reply = sign_in_from(client, c.stranger(i), "a guess " + std::to_string(round));
        // Each comparison adds 0 or 1. A 429 without Retry-After is counted in neither total, so
        // it would make the sum fall short.
        checked += reply.error() == "invalid_credentials";
        locked += reply.status == 429 && !reply.header("Retry-After").empty();
      }
    }
    // Of 3 × 20 = 60 guesses, 5 are checked and 55 locked. With a separate limit of five for each
    // address, every stranger would make just three guesses and all 60 would be checked, so these
    // totals prove that the limit is shared.
    EXPECT_EQ(checked, 5) << c.label;
    EXPECT_EQ(locked, 55) << c.label;
    // A stranger's address stays locked even with the right password.
    EXPECT_EQ(sign_in_from(client, c.stranger(3), password).status, 429u) << c.label;
    const Reply owner = sign_in_from(client, c.owner_again, password);
    EXPECT_EQ(owner.status, 200u) << c.label << ": " << owner.body;
  }
}

TEST(SignInThrottle, EachKnownAddressIsLockedOnItsOwn) {
  TempDir dir;
  ServiceProcess service(dir.path(), behind_proxy);
  const HttpClient client(service.port());
  register_owner(client, "boss@example.com");
  const std::vector<std::string> owner_addresses = {"203.0.113.1", "203.0.113.2"};
  for (const std::string& address : owner_addresses) {
    // Both addresses become known before any failure, so that each has a count of its own.
    ASSERT_EQ(sign_in_from(client, address, password).status, 200u) << address;
  }
  for (int attempt = 0; attempt < 5; ++attempt) {
    EXPECT_EQ(sign_in_from(client, owner_addresses[0], "mistyped").error(), "invalid_credentials");
  }
  // The right password is refused at the first address but accepted at the second, so the owner
  // can still get in from elsewhere.
  EXPECT_EQ(sign_in_from(client, owner_addresses[0], password).status, 429u);
  EXPECT_EQ(sign_in_from(client, owner_addresses[1], password).status, 200u);
  // A known address's failures are its own: they lock no other address.
  EXPECT_EQ(sign_in_from(client, "192.0.2.77", password).status, 200u);
}

// The schema version that keyed addresses by NFKC with case folding.
constexpr int address_key_version = 9;

// Takes the database of `dir` back to before addresses were keyed by NFKC, and adds `addresses`
// to the first user's team with that user's password, keyed as they were then: ASCII letters in
// lower case.
void add_addresses_keyed_the_old_way(const std::filesystem::path& dir,
                                     const std::vector<std::string>& addresses) {
  // The index goes first, so that nothing refers to the column when it is dropped.
  execute_sql(dir, "DROP INDEX users_by_shared_address");
  execute_sql(dir, "ALTER TABLE users DROP COLUMN shared_address_key");
  // With its row gone, this migration counts as not yet applied, and the next service start runs
  // it over the users added below. The column has to be gone by then too, as the migration brings
  // it back.
  execute_sql(
      dir, "DELETE FROM schema_migrations WHERE version = " + std::to_string(address_key_version));
  for (const std::string& address : addresses) {
    std::string old_key = address;
    // Bytes outside A to Z stay as they are. The UTF-8 bytes of accented and fullwidth letters are
    // among them, so composed and decomposed forms keep different old keys and can be stored side
    // by side.
    for (char& c : old_key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // The team and password hash are copied from the user with the lowest id, here the owner, so
    // the new users sign in with the shared test password without a hash being computed.
    execute_sql(dir,
                "INSERT INTO users (team_id, email, email_key, password_hash, display_name, "
                "user_type, role, status, created_at) SELECT team_id, '" +
                    address + "', '" + old_key +
                    "', password_hash, 'Earlier', 'sub', 'member', 'active', created_at "
                    "FROM users ORDER BY id LIMIT 1");
  }
}

TEST(AuthAddressKeys, AddressesStoredBeforeLookAlikesWereToldApartKeepSigningIn) {
  TempDir dir;
  {
    // The inner scope ends this process before its database is edited. It has to run once to
    // create the tables and the owner whose team and password are copied.
    ServiceProcess first(dir.path());
    register_owner(HttpClient(first.port()), "boss@example.com");
  }
  const std::string composed = "x\u00e9@example.com";
  const std::string decomposed = "xe\u0301@example.com";
  const std::string with_joiner = "a\u034fb@example.com";  // refused for new accounts
  const std::string fullwidth = "\uff26ull@example.com";
  // Must happen between the two service runs: the second start is what gives these users their new
  // keys. The first two addresses then share one key, while the other two get keys of their own.
  add_addresses_keyed_the_old_way(dir.path(), {composed, decomposed, with_joiner, fullwidth});
  ServiceProcess service(dir.path());
  const HttpClient client(service.port());

  // Addresses that now share a key each sign in by their exact stored form only, and the
  // operator is told which users they are.
  const long long composed_id = sign_in(client, composed).id();
  const long long decomposed_id = sign_in(client, decomposed).id();
  EXPECT_NE(composed_id, decomposed_id);
  // The composed address was inserted first, so its id is the lower one and comes first in the
  // message.
  EXPECT_NE(
      service.output().find("users " + std::to_string(composed_id) + ", " +
                            std::to_string(decomposed_id) + " have addresses that look alike"),
      std::string::npos)
      << service.output();
  // These forms have the shared key but match neither stored address exactly. Even the right
  // password is refused, since the service cannot tell which of the two users is meant.
  for (const std::string& other_form :
       {std::string("X\u00c9@example.com"), std::string("XE\u0301@EXAMPLE.COM")}) {
    const Reply refused = client.send("POST", "/api/v1/auth/login",
                                      json{{"email", other_form}, {"password", password}});
    EXPECT_EQ(refused.error(), "invalid_credentials") << other_form;
  }
  // No new account takes the shared key, in any form.
  for (const std::string& address : {composed, std::string("X\u00c9@example.com")}) {
    const Reply taken = client.send("POST", "/api/v1/auth/register",
                                    json{{"email", address}, {"password", password}});
    EXPECT_EQ(taken.error(), "email_taken") << address;
  }
  // An address with a key of its own signs in as before, a now-refused character included.
  EXPECT_EQ(sign_in(client, with_joiner).user["email"], with_joiner);
  EXPECT_EQ(sign_in(client, fullwidth).id(), sign_in(client, "full@example.com").id());
  EXPECT_EQ(sign_in(client, "boss@example.com").user["role"], "owner");
}

TEST(AuthRegistrationMode, InviteOnlyRefusesMainAccountsButTakesInvitations) {
  TempDir dir;
  // Declared outside the scope because its token is used again after the restart.
  Account owner;
  {
    // The owner has to register while registration is open, since the second process would refuse
    // that request.
    ServiceProcess open(dir.path());
    owner = register_owner(HttpClient(open.port()), "boss@example.com");
  }
  ServiceProcess closed(dir.path(), {"--registration", "invite-only"});
  const HttpClient client(closed.port());
  const Reply refused = client.send("POST", "/api/v1/auth/register",
                                    json{{"email", "new@example.com"}, {"password", password}});
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(refused.error(), "registration_disabled");
  // The owner's token came from the first process, so this also relies on sessions being kept in
  // the database across a restart.
  const Account member = add_member(client, owner, "m@example.com");
  EXPECT_EQ(member.user["user_type"], "sub");
}

}  // namespace
}  // namespace zemko::test
