// Hostile bodies, numbers and headers against the real service: each gets its refusal, and the
// service keeps answering everybody afterwards.
#include <gtest/gtest.h>

#include <functional>

#include "support/ai_accounts.hpp"
#include "support/team.hpp"
#include "support/test_database.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;

// The largest token count a usage record may carry. One more still fits a long long exactly, so
// the case past the bound sends 9007199254740992 itself and not a rounded neighbour.
constexpr long long max_safe_integer = 9007199254740991;  // 2^53 - 1
constexpr long long latest_time = 253402300799;           // 9999-12-31 23:59:59 UTC

// `depth` arrays nested in one another.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// `depth` objects nested in one another.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
  return text + "1" + std::string(depth, '}');
}

// The text is spliced in as raw JSON, so it must bring its own quotes or brackets. It sits inside
// an object, an array and the outer object, three levels that add to the depth of whatever is
// passed.
std::string usage_body(const std::string& extra_member) {
  return R"({"records":[{"occurredAt":1704067200,"tokens":{},"x":)" + extra_member + "}]}";
}

// Both arguments are raw JSON text and not numbers, which lets a case send a value such as 1e30
// that no integer type here could hold.
std::string one_record(const std::string& occurred_at, const std::string& tokens) {
  return R"({"records":[{"occurredAt":)" + occurred_at + R"(,"tokens":)" + tokens + "}]}";
}

std::string register_body(const std::string& email_json) {
  return R"({"password":"correct horse","email":)" + email_json + "}";
}

// The outer object counts as one level, so the member below brings the body to `depth`.
std::string login_body_of_depth(std::size_t depth) {
  // For depth 64 this nests 63 arrays inside the outer object. The depth must be at least 1: for 0
  // the unsigned subtraction wraps and building the string throws.
  return R"({"email":"nobody@example.com","password":"correct horse","x":)" +
         nested_arrays(depth - 1) + "}";
}

// One request and the answer it must get. The cases fill it by position, so the order of the
// fields matters. A case that expects success leaves `error` empty, and an empty `body` is sent
// without a content type.
struct HostileCase {
  std::string name;
  std::string method;
  std::string target;
  std::string body;
  std::map<std::string, std::string> headers;
  unsigned status;
  std::string error;
};

// GoogleTest makes the test's name from this, so each case name must be unique and consist of
// ASCII letters, digits or underscores.
std::string case_name(const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HostileCase. Without it a parameter would be printed as the raw bytes of the struct.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// Raw string literals keep the backslashes, so the service's JSON parser is what decodes each
// escape. The quotes belong to the entry because register_body splices it in unchanged.
const std::vector<std::string> invisible_in_addresses = {
    R"("a\u00a0b@example.com")",  // no-break space
    R"("a\u3000b@example.com")",  // ideographic space
    R"("a\u200bb@example.com")",  // zero-width space
    R"("a\u0000b@example.com")",  // NUL
    R"("a\u0007b@example.com")",  // a control character
    R"("a\u2028b@example.com")",  // line separator
    R"("a\ufeffb@example.com")",  // zero-width no-break space
    R"("a@exam\u200dple.com")",   // zero-width joiner in the domain
};

std::vector<HostileCase> hostile_cases() {
  // Limits are tested in pairs, the last value accepted and the first one refused: a span ending
  // at latest_time gets 200, one ending a second later 400. At the depth limit the accepted side
  // is a 401, since a body of 64 levels is parsed and fails only on its credentials, while 65
  // levels are refused as invalid_request. The bodies with 100000 or more levels would exhaust the
  // stack of a parser that recursed without a limit.
  std::vector<HostileCase> cases = {
      {"DeepUsageRecord",
       "POST",
       "/api/v1/usage/records",
       usage_body(nested_arrays(200000)),
       {},
       400,
       "invalid_request"},
      {"DeepUsageRecordWithIdempotencyKey",
       "POST",
       "/api/v1/usage/records",
       usage_body(nested_arrays(200000)),
       {{"Idempotency-Key", "deep-1"}},
       400,
       "invalid_request"},
      {"DeepIgnoredMemberOfBatchRow",
       "POST",
       "/api/v1/sub-users/batch",
       R"({"password_mode":"RANDOM","items":[{"display_name":"x","y":)" + nested_arrays(200000) +
           "}]}",
       {},
       400,
       "invalid_request"},
      {"DeepObjectsWithoutToken",
       "POST",
       "/api/v1/auth/register",
       nested_objects(100000),
       {},
       400,
       "invalid_request"},
      {"DepthAtTheBound",
       "POST",
       "/api/v1/auth/login",
       login_body_of_depth(64),
       {},
       401,
       "invalid_credentials"},
      {"DepthPastTheBound",
       "POST",
       "/api/v1/auth/login",
       login_body_of_depth(65),
       {},
       400,
       "invalid_request"},
      {"TokenCountAtTheBound",
       "POST",
       "/api/v1/usage/records",
       one_record("1704067200", R"({"input":)" + std::to_string(max_safe_integer) + "}"),
       {},
       201,
       ""},
      {"TokenCountPastTheBound",
       "POST",
       "/api/v1/usage/records",
       one_record("1704067200", R"({"output":)" + std::to_string(max_safe_integer + 1) + "}"),
       {},
       400,
       "invalid_request"},
      {"TokenCountAtInt64Max",
       "POST",
       "/api/v1/usage/records",
       one_record("1704067200", R"({"input":9223372036854775807})"),
       {},
       400,
       "invalid_request"},
      {"TokenCountPastUint64",
       "POST",
       "/api/v1/usage/records",
       one_record("1704067200", R"({"cached":1e30})"),
       {},
       400,
       "invalid_request"},
      {"OccurredAtAtTheBound",
       "POST",
       "/api/v1/usage/records",
       one_record(std::to_string(latest_time), "{}"),
       {},
       201,
       ""},
      {"OccurredAtPastTheBound",
       "POST",
       "/api/v1/usage/records",
       one_record(std::to_string(latest_time + 1), "{}"),
       {},
       400,
       "invalid_request"},
      {"OccurredAtNearInt64Max",
       "POST",
       "/api/v1/usage/records",
       one_record("9223372036854775802", "{}"),
       {},
       400,
       "invalid_request"},
      {"SpanEndingAtInt64Max",
       "GET",
       "/api/v1/usage/records?from=9223372036854775000&to=9223372036854775807",
       "",
       {},
       400,
       "invalid_request"},
      {"SpanEndingPastTheBound",
       "GET",
       "/api/v1/usage/summary?from=" + std::to_string(latest_time - 10) +
           "&to=" + std::to_string(latest_time + 1),
       "",
       {},
       400,
       "invalid_request"},
      {"SpanEndingAtTheBound",
       "GET",
       "/api/v1/usage/summary?from=" + std::to_string(latest_time - 10) +
           "&to=" + std::to_string(latest_time),
       "",
       {},
       200,
       ""},
      {"HeaderOver16KiB",
       "GET",
       "/healthz",
       "",
       {{"X-Padding", std::string(17 * 1024, 'a')}},
       431,
       "invalid_request"},
  };
  // Each address goes to the four places that take one: sign-up, sign-in, a new member and a batch
  // row. Eight addresses thus give 32 cases.
  for (std::size_t i = 0; i < invisible_in_addresses.size(); ++i) {
    const std::string& address = invisible_in_addresses[i];
    // The index keeps the case names unique, since the address itself has characters that a test
    // name may not contain.
    const std::string n = std::to_string(i);
    cases.push_back({"InvisibleInRegisteredAddress" + n,
                     "POST",
                     "/api/v1/auth/register",
                     register_body(address),
                     {},
                     400,
                     "invalid_email"});
    cases.push_back({"InvisibleInSignInAddress" + n,
                     "POST",
                     "/api/v1/auth/login",
                     register_body(address),
                     {},
                     400,
                     "invalid_email"});
    // Position 1 is just after the opening brace, so the body becomes
    // {"display_name":"M","password":...}. The trailing comma in the inserted text is what keeps
    // it valid JSON.
    cases.push_back({"InvisibleInMemberAddress" + n,
                     "POST",
                     "/api/v1/sub-users",
                     register_body(address).insert(1, R"("display_name":"M",)"),
                     {},
                     400,
                     "invalid_email"});
    cases.push_back(
        {"InvisibleInBatchRowAddress" + n,
         "POST",
         "/api/v1/sub-users/batch",
         R"({"password_mode":"RANDOM","items":[{"display_name":"M","email":)" + address + "}]}",
         {},
         400,
         "invalid_email"});
  }
  return cases;
}

// GoogleTest builds a new fixture object for each parameter, so ServiceFixture is constructed
// again for every case, and each can sign up the same owner address.
class HostileInputTest : public ::testing::TestWithParam<HostileCase>, protected ServiceFixture {};

TEST_P(HostileInputTest, IsRefusedAndTheServiceKeepsAnswering) {
  const HostileCase& c = GetParam();
  // Signing up before the hostile request gives the last check a session that already existed when
  // the request came in.
  const Account owner = register_owner(client, "boss@example.com");
  std::map<std::string, std::string> headers = c.headers;
  headers["Authorization"] = "Bearer " + owner.token;
  if (!c.body.empty()) headers["Content-Type"] = "application/json";
  // The body goes out as plain text, so the test itself never has to build a JSON value 200000
  // levels deep.
  const Reply reply = client.raw(c.method, c.target, c.body, headers);
  EXPECT_EQ(reply.status, c.status) << reply.body;
  EXPECT_EQ(reply.error(), c.error) << reply.body;
  // A right refusal alone is not enough. These two requests show that the process still runs and
  // that the owner's earlier token still reaches the team's data.
  EXPECT_EQ(client.get("/healthz").status, 200u);
  EXPECT_EQ(client.get("/api/v1/sub-users", owner.token).status, 200u);
}

// The names come out as
// Requests/HostileInputTest.IsRefusedAndTheServiceKeepsAnswering/DepthAtTheBound, which a test
// filter can pick one by one.
INSTANTIATE_TEST_SUITE_P(Requests, HostileInputTest, ::testing::ValuesIn(hostile_cases()),
                         case_name);

// Characters that no name needs and that can disguise one: controls (C0 with NUL, DEL, C1) and
// the bidirectional controls that reorder what is shown around them.
std::string inside_a_name(const std::string& character) { return "Alice" + character + " (admin)"; }

// Each pair is a label for failure messages and the whole name to send. NUL is built with an
// explicit length because the literal "\0" would convert to an empty string and leave nothing to
// refuse.
const std::vector<std::pair<std::string, std::string>> controls_in_names = {
    {"NUL", inside_a_name(std::string(1, '\0'))},
    {"bell", inside_a_name("\a")},
    {"escape", inside_a_name("\x1b[31m")},
    {"tab", inside_a_name("\t")},
    {"DEL", inside_a_name("\x7f")},
    {"C1 next line", inside_a_name("\u0085")},
    {"C1 control sequence introducer", inside_a_name("\u009b")},
    {"left-to-right mark", inside_a_name("\u200e")},
    {"right-to-left mark", inside_a_name("\u200f")},
    {"Arabic letter mark", inside_a_name("\u061c")},
    {"left-to-right embedding", inside_a_name("\u202a")},
    {"right-to-left override", inside_a_name("\u202e")},
    {"left-to-right isolate", inside_a_name("\u2066")},
    {"pop directional isolate", inside_a_name("\u2069")},
};

// A fresh address for each sign-up, so that every accepted one succeeds.
std::string next_address() {
  static int taken = 0;
  return "new" + std::to_string(++taken) + "@example.com";
}

// A place where the service takes a name. `body` is a function, so the same field can be sent with
// many texts and can draw a fresh address for each request.
struct NameField {
  std::string name;
  std::string method;
  std::string target;
  std::function<json(const std::string& text)> body;
};

std::vector<NameField> name_fields() {
  // nlohmann reads a braced list of key and value pairs as an object. json::array keeps the outer
  // list an array, so the result is {"records":[{...}]}.
  const auto record = [](const std::string& model) {
    return json{{"records", json::array({{{"occurredAt", 1704067200},
                                          {"model", model},
                                          {"tokens", {{"input", 1}}}}})}};
  };
  return {
      {"display name at sign-up", "POST", "/api/v1/auth/register",
       [](const std::string& text) {
         // The address is drawn when the body is built, not when the table is. The 14 refused
         // names and the accepted one therefore use 15 different addresses.
         return json{{"email", next_address()}, {"password", password}, {"display_name", text}};
       }},
      {"company name at sign-up", "POST", "/api/v1/auth/register",
       [](const std::string& text) {
         return json{{"email", next_address()}, {"password", password}, {"company_name", text}};
       }},
      {"own display name", "PUT", "/api/v1/account/name",
       [](const std::string& text) {
         return json{{"display_name", text}};
       }},
      {"member's display name", "POST", "/api/v1/sub-users",
       [](const std::string& text) {
         return json{{"email", next_address()}, {"password", password}, {"display_name", text}};
       }},
      {"batch row's display name", "POST", "/api/v1/sub-users/batch",
       [](const std::string& text) {
         return json{{"password_mode", "RANDOM"},
                     {"items", json::array({{{"display_name", text}}})}};
       }},
      {"AI account name", "POST", "/api/v1/ai-accounts",
       [](const std::string& text) { return account_body(text); }},
      {"AI account login", "POST", "/api/v1/ai-accounts",
       [](const std::string& text) {
         // The name stays valid here, so a refusal can only come from the login.
         return account_body("Name", {{"account", text}});
       }},
      {"group name", "POST", "/api/v1/ai-account-groups",
       [](const std::string& text) {
         return json{{"name", text}};
       }},
      {"model name", "POST", "/api/v1/usage/records", record},
  };
}

class NameTextTest : public ::testing::Test, protected ServiceFixture {
 protected:
  // Base classes are constructed before members, so `client` is ready when this initializer signs
  // the owner up.
  Account owner = register_owner(client, "boss@example.com");
  // Latin with a diaeresis, Hebrew and Chinese, parted by spaces. The Hebrew word shows that
  // right-to-left letters pass although the bidirectional controls do not.
  const std::string plain = "Zo\u00eb \u05e9\u05dc\u05d5\u05dd \u5f20";
};

TEST_F(NameTextTest, ControlCharactersInNamesAreRefusedAndNothingIsStored) {
  for (const NameField& field : name_fields()) {
    for (const auto& [character, text] : controls_in_names) {
      const Reply reply = client.send(field.method, field.target, field.body(text), owner.token);
      EXPECT_EQ(reply.status, 400u) << field.name << " with " << character << ": " << reply.body;
      EXPECT_EQ(reply.error(), "invalid_request") << field.name << " with " << character;
    }
    // The same field takes letters and spaces of any script.
    const Reply reply = client.send(field.method, field.target, field.body(plain), owner.token);
    // Any success code will do, since the fields are reached through both POST and PUT.
    EXPECT_LT(reply.status, 300u) << field.name << ": " << reply.body;
  }
  const std::string stored = stored_text(dir.path());
  // Finding the accepted name proves that the search covers the place where names are stored.
  // Without this check the searches below would also pass on an empty text.
  EXPECT_NE(stored.find(plain), std::string::npos);
  for (const auto& [character, text] : controls_in_names) {
    EXPECT_EQ(stored.find(text), std::string::npos) << character;
  }
}

TEST_F(NameTextTest, NamesStoredEarlierAreShownAsStored) {
  const std::string earlier = "Eve \u202e(admin)";
  // Writing by SQL goes round the checks on input, as a name stored before those checks would
  // have. There is no WHERE, so it renames every user, which makes the first listed item enough to
  // look at.
  execute_sql(dir.path(), "UPDATE users SET display_name = '" + earlier + "'");
  const Reply members = client.get("/api/v1/sub-users", owner.token);
  ASSERT_EQ(members.status, 200u) << members.body;
  EXPECT_EQ(members.json["items"][0]["display_name"], earlier);
}

TEST_F(NameTextTest, QueryValuesThatAreNotUtf8AreRefused) {
  // Each value decodes to bytes that are not UTF-8: ff occurs in no sequence, e2 82 lacks its
  // third byte, c0 af is an overlong slash, and ed a0 80 encodes the surrogate U+D800.
  const std::vector<std::pair<std::string, std::string>> targets = {
      {"search", "/api/v1/ai-accounts?q=%ff"},
      {"search with a cut sequence", "/api/v1/ai-accounts?q=ab%e2%82"},
      {"search with an overlong slash", "/api/v1/ai-accounts?q=%c0%af"},
      {"invitation code", "/api/v1/team/invites/preview?code=%ff"},
      {"invitation token", "/api/v1/team/invites/preview?token=%ed%a0%80"},
      {"status", "/api/v1/ai-accounts?status=%ff"},
  };
  for (const auto& [name, target] : targets) {
    const Reply reply = client.get(target, owner.token);
    EXPECT_EQ(reply.status, 400u) << name << ": " << reply.body;
    EXPECT_EQ(reply.error(), "invalid_request") << name;
  }
  // c3 a9 is a well-formed é, so the refusals above are due to broken sequences and not to bytes
  // above 7f.
  EXPECT_EQ(client.get("/api/v1/ai-accounts?q=%c3%a9", owner.token).status, 200u);
}

}  // namespace
}  // namespace zemko::test
