// Hostile bodies, numbers and headers against the real service: each gets its refusal, and the
// service keeps answering everybody afterwards.
#include <gtest/gtest.h>

#include "support/team.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;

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

std::string usage_body(const std::string& extra_member) {
  return R"({"records":[{"occurredAt":1704067200,"tokens":{},"x":)" + extra_member + "}]}";
}

std::string one_record(const std::string& occurred_at, const std::string& tokens) {
  return R"({"records":[{"occurredAt":)" + occurred_at + R"(,"tokens":)" + tokens + "}]}";
}

std::string register_body(const std::string& email_json) {
  return R"({"password":"correct horse","email":)" + email_json + "}";
}

// The outer object counts as one level, so the member below brings the body to `depth`.
std::string login_body_of_depth(std::size_t depth) {
  return R"({"email":"nobody@example.com","password":"correct horse","x":)" +
         nested_arrays(depth - 1) + "}";
}

struct HostileCase {
  std::string name;
  std::string method;
  std::string target;
  std::string body;
  std::map<std::string, std::string> headers;
  unsigned status;
  std::string error;
};

std::string case_name(const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; }

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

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
  for (std::size_t i = 0; i < invisible_in_addresses.size(); ++i) {
    const std::string& address = invisible_in_addresses[i];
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

class HostileInputTest : public ::testing::TestWithParam<HostileCase>, protected ServiceFixture {};

TEST_P(HostileInputTest, IsRefusedAndTheServiceKeepsAnswering) {
  const HostileCase& c = GetParam();
  const Account owner = register_owner(client, "boss@example.com");
  std::map<std::string, std::string> headers = c.headers;
  headers["Authorization"] = "Bearer " + owner.token;
  if (!c.body.empty()) headers["Content-Type"] = "application/json";
  const Reply reply = client.raw(c.method, c.target, c.body, headers);
  EXPECT_EQ(reply.status, c.status) << reply.body;
  EXPECT_EQ(reply.error(), c.error) << reply.body;
  EXPECT_EQ(client.get("/healthz").status, 200u);
  EXPECT_EQ(client.get("/api/v1/sub-users", owner.token).status, 200u);
}

INSTANTIATE_TEST_SUITE_P(Requests, HostileInputTest, ::testing::ValuesIn(hostile_cases()),
                         case_name);

}  // namespace
}  // namespace zemko::test
