// What the relay decides from bytes alone: which addresses it may connect to, which calls it
// passes on, how it asks for a streamed call's usage and hides it again, and the shape of its
// refusals.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "relay/budget_estimate.hpp"
#include "relay/outbound_address.hpp"
#include "relay/provider_error.hpp"
#include "relay/relay_target.hpp"
#include "relay/stream_usage.hpp"

namespace zemko::relay {
namespace {

TEST(OutboundAddress, RefusesEveryNonPublicForm) {
  for (const char* address : {
           "0.0.0.0", "0.1.2.3", "10.0.0.1", "100.64.0.1", "100.127.255.254", "127.0.0.1",
           "127.255.0.9", "169.254.169.254", "172.16.0.1", "172.31.255.255", "192.0.0.8",
           "192.0.2.1", "192.168.1.1", "198.18.0.1", "198.19.255.255", "198.51.100.7",
           "203.0.113.9", "224.0.0.1", "240.0.0.1", "255.255.255.255",
           // IPv6 and the forms that carry one of the IPv4 addresses above
           "::", "::1", "::ffff:127.0.0.1", "::ffff:10.1.2.3", "::ffff:169.254.169.254",
           "::127.0.0.1", "64:ff9b::a00:1", "64:ff9b::7f00:1", "64:ff9b:1::1", "2002:7f00:1::1",
           "2002:a00:1::", "2002:c0a8:101::1", "fc00::1", "fd12:3456::1", "fe80::1",
           "fec0::1", "ff02::1", "2001:db8::1", "2001::1", "2001:2::1", "2001:10::1",
           "100::1", "3fff::1" }) {
    EXPECT_FALSE(is_public_address(boost::asio::ip::make_address(address))) << address;
  }
}

TEST(OutboundAddress, AllowsPublicAddresses) {
  for (const char* address :
       {"8.8.8.8", "1.1.1.1", "104.18.7.192", "172.32.0.1", "100.128.0.1", "2606:4700::1111",
        "2a00:1450:4001:80b::200e", "::ffff:8.8.8.8", "64:ff9b::808:808", "2002:808:808::1"}) {
    EXPECT_TRUE(is_public_address(boost::asio::ip::make_address(address))) << address;
  }
}

TEST(RelayTarget, PassesOnMeteredCallsAndModelLists) {
  struct Case {
    const char* method;
    const char* target;
    std::int64_t account;
    Family family;
    Endpoint endpoint;
    // What follows the family segment, query included: for account 3,
    // "/anthropic/v1/messages?beta=true" leaves "/v1/messages?beta=true".
    const char* rest;
  };
  const Case cases[] = {
      {"POST", "/relay/v1/accounts/7/openai/v1/chat/completions", 7, Family::openai,
       Endpoint::chat_completions, "/v1/chat/completions"},
      {"POST", "/relay/v1/accounts/12/openai/v1/responses", 12, Family::openai,
       Endpoint::responses, "/v1/responses"},
      {"POST", "/relay/v1/accounts/3/anthropic/v1/messages?beta=true", 3, Family::anthropic,
       Endpoint::messages, "/v1/messages?beta=true"},
      {"GET", "/relay/v1/accounts/3/anthropic/v1/models", 3, Family::anthropic,
       Endpoint::model_list, "/v1/models"},
      {"GET", "/relay/v1/accounts/3/openai/v1/models/gpt-4.1-mini", 3, Family::openai,
       Endpoint::model_list, "/v1/models/gpt-4.1-mini"},
  };
  for (const Case& c : cases) {
    const auto target = relay_target(c.method, c.target);
    // The checks below read through the result, so an empty one has to end the test here.
    ASSERT_TRUE(target) << c.target;
    EXPECT_EQ(target->ai_account_id, c.account) << c.target;
    EXPECT_EQ(target->family, c.family) << c.target;
    EXPECT_EQ(target->endpoint, c.endpoint) << c.target;
    EXPECT_EQ(target->rest, c.rest) << c.target;
  }
}

// A well-formed target with an unlisted endpoint still gives a result, marked not_relayed, unlike
// a malformed one, which gives none. The match is exact: a trailing or doubled slash, "..", and
// "%2F" are not tidied into a known path. It also depends on the family, so messages under openai
// is not relayed.
TEST(RelayTarget, RefusesEveryOtherEndpoint) {
  for (const char* target : {
           "/relay/v1/accounts/7/openai/v1/files", "/relay/v1/accounts/7/openai/v1/batches",
           "/relay/v1/accounts/7/openai/v1/fine_tuning/jobs",
           "/relay/v1/accounts/7/openai/v1/realtime/sessions",
           "/relay/v1/accounts/7/openai/v1/embeddings",
           "/relay/v1/accounts/7/openai/v1/chat/completions/",
           "/relay/v1/accounts/7/openai/v1//chat/completions",
           "/relay/v1/accounts/7/openai/v1/chat/../files",
           "/relay/v1/accounts/7/openai/v1/chat%2Fcompletions",
           "/relay/v1/accounts/7/openai/v1/messages",
           "/relay/v1/accounts/7/anthropic/v1/chat/completions",
           "/relay/v1/accounts/7/anthropic/v1/messages/batches",
           "/relay/v1/accounts/7/anthropic/v1/messages/count_tokens"}) {
    const auto found = relay_target("POST", target);
    ASSERT_TRUE(found) << target;
    EXPECT_EQ(found->endpoint, Endpoint::not_relayed) << target;
  }
  // The method counts too: a GET of a single model is a model_list, a DELETE of one is not
  // relayed.
  const auto deleted = relay_target("DELETE", "/relay/v1/accounts/7/openai/v1/models/ft:x");
  EXPECT_EQ(deleted->endpoint, Endpoint::not_relayed);
  // A model name is one free segment after models/, so ".." there needs a refusal of its own.
  const auto climbing = relay_target("GET", "/relay/v1/accounts/7/openai/v1/models/..");
  EXPECT_EQ(climbing->endpoint, Endpoint::not_relayed);
}

// The account must be a plain positive number that fits std::int64_t. "07" is refused although 7
// is accepted, and 99999999999999999999 is above the largest value, 9223372036854775807. An
// unknown family or version gives no result either.
TEST(RelayTarget, NamesNoAccountForMalformedTargets) {
  for (const char* target :
       {"/relay/v1/accounts/", "/relay/v1/accounts/7", "/relay/v1/accounts/x/openai/v1/models",
        "/relay/v1/accounts/07/openai/v1/models", "/relay/v1/accounts/-7/openai/v1/models",
        "/relay/v1/accounts/99999999999999999999/openai/v1/models",
        "/relay/v1/accounts/7/gemini/v1/models", "/relay/v1/accounts/7/openai/v2/models",
        "/api/v1/relay-keys"}) {
    EXPECT_FALSE(relay_target("GET", target)) << target;
  }
}

// ask_for_stream_usage edits the body in place and returns whether it did. Only a boolean true for
// "stream" counts, so "yes" leaves the body alone, and stream_options that is no object is left as
// it came.
TEST(StreamUsage, AsksOnlyStreamsThatDoNotAskThemselves) {
  struct Case {
    const char* body;
    bool changed;
  };
  const Case cases[] = {
      {R"({"model":"m","stream":true})", true},
      {R"({"model":"m","stream":true,"stream_options":{}})", true},
      {R"({"model":"m","stream":true,"stream_options":{"include_usage":false}})", true},
      {R"({"model":"m","stream":true,"stream_options":{"include_usage":true}})", false},
      {R"({"model":"m"})", false},
      {R"({"model":"m","stream":false})", false},
      {R"({"model":"m","stream":"yes"})", false},
      {R"({"stream":true,"stream_options":"x"})", false},
      {"not json", false},
      {"[1,2]", false},
  };
  for (const Case& c : cases) {
    // A fresh copy, because the call may rewrite its argument while c.body stays the reference.
    std::string body = c.body;
    EXPECT_EQ(ask_for_stream_usage(body), c.changed) << c.body;
    if (c.changed) {
      // Parsed again rather than compared as text, so member order and spacing stay free. The
      // model check shows that the other members survive the rewrite.
      const auto asked = nlohmann::json::parse(body);
      EXPECT_EQ(asked["stream_options"]["include_usage"], true) << c.body;
      EXPECT_EQ(asked["model"], "m") << c.body;
    } else {
      // An unchanged body must be the same byte for byte, including one that is not JSON.
      EXPECT_EQ(body, c.body);
    }
  }
  // Well-formed JSON that asks for a stream, but 101 levels deep counting the outer object: the
  // nesting alone keeps it from being rewritten.
  std::string deep = R"({"stream":true,"x":)" + std::string(100, '[') + std::string(100, ']') + "}";
  const std::string before = deep;
  EXPECT_FALSE(ask_for_stream_usage(deep));
  EXPECT_EQ(deep, before);
}

TEST(StreamUsage, FilterDropsTheUsageChunkAndTheNullUsageHoweverTheBytesAreCut) {
  // Mixes the cases that the filter must tell apart: a null usage beside content, a comment, an
  // event that ends in CRLF, the usage chunk with empty choices, and the closing [DONE].
  const std::string stream =
      "data: {\"id\":\"c\",\"choices\":[{\"delta\":{\"content\":\"Hi\"}}],\"usage\":null}\n\n"
      ": keep-alive comment\n\n"
      "data: {\"id\":\"c\",\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}],\"usage\":null}"
      "\r\n\r\n"
      "data: {\"id\":\"c\",\"choices\":[],\"usage\":{\"prompt_tokens\":5}}\n\n"
      "data: [DONE]\n\n";
  // A null usage leaves together with the comma before it, the CRLF ending is kept, and the usage
  // chunk goes along with its blank line, so no empty event remains.
  const std::string expected =
      "data: {\"id\":\"c\",\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n\n"
      ": keep-alive comment\n\n"
      "data: {\"id\":\"c\",\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\r\n\r\n"
      "data: [DONE]\n\n";
  // Cuts at 0 and at the full size make one of the two pieces empty. Those between fall inside the
  // word usage, between CR and LF, and between the two line ends of an event.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    // A new filter for each cut, since it has to carry an unfinished event from one feed to the
    // next.
    UsageChunkFilter filter;
    std::string seen = filter.feed(std::string_view(stream).substr(0, cut));
    seen += filter.feed(std::string_view(stream).substr(cut));
    seen += filter.finish();
    ASSERT_EQ(seen, expected) << "cut at " << cut;
  }
}

TEST(StreamUsage, FilterPassesEventsWithoutUsageUntouched) {
  const std::string stream =
      "event: x\ndata: {\"choices\":[{\"delta\":{\"content\":\"\\u00e9\"}}],\"n\":1.50}\n\n"
      "data: {\"text\":\"\\\"usage\\\":null\"}\n\n";
  UsageChunkFilter filter;
  EXPECT_EQ(filter.feed(stream) + filter.finish(), stream);
}

// The status selects the error type, 409 giving invalid_request_error and 401
// authentication_error, while the relay's own code is passed through. The Anthropic shape also has
// a "type" of "error" at the top level.
TEST(ProviderError, RefusalsTakeEachProvidersShapeWithTheRelaysCode) {
  const auto openai = nlohmann::json::parse(provider_error_body(Family::openai, 409, "credential_not_set"));
  EXPECT_EQ(openai["error"]["code"], "credential_not_set");
  EXPECT_EQ(openai["error"]["type"], "invalid_request_error");
  EXPECT_TRUE(openai["error"]["param"].is_null());
  EXPECT_FALSE(openai["error"]["message"].get<std::string>().empty());
  const auto anthropic =
      nlohmann::json::parse(provider_error_body(Family::anthropic, 401, "unauthorized"));
  EXPECT_EQ(anthropic["type"], "error");
  EXPECT_EQ(anthropic["error"]["type"], "authentication_error");
  EXPECT_EQ(anthropic["error"]["code"], "unauthorized");
}

// Both budget codes share status 429 with relay_busy, so the status alone cannot separate them.
// For OpenAI the type differs as well; for Anthropic it is rate_limit_error, and the code tells
// the cause.
TEST(ProviderError, ABudgetUsedUpIsAQuotaRefusalNotWorthRetrying) {
  struct Case {
    Family family;
    const char* code;
    const char* type;
  };
  const Case cases[] = {
      {Family::openai, "account_budget_exhausted", "insufficient_quota"},
      {Family::openai, "member_budget_exhausted", "insufficient_quota"},
      {Family::anthropic, "account_budget_exhausted", "rate_limit_error"},
      {Family::anthropic, "member_budget_exhausted", "rate_limit_error"},
  };
  for (const Case& c : cases) {
    const auto body = nlohmann::json::parse(provider_error_body(c.family, 429, c.code));
    EXPECT_EQ(body["error"]["type"], c.type) << c.code;
    EXPECT_EQ(body["error"]["code"], c.code) << c.code;
    EXPECT_FALSE(worth_retrying(c.code)) << c.code;
  }
  // The contrast: a busy relay passes, so it keeps the ordinary rate limit type and a retry makes
  // sense.
  EXPECT_TRUE(worth_retrying("relay_busy"));
  EXPECT_EQ(nlohmann::json::parse(provider_error_body(Family::openai, 429, "relay_busy"))["error"]
                ["type"],
            "rate_limit_error");
}

// The estimate is the body's length plus an output part, with the second argument standing in when
// no limit is found. The 30 bytes of the max_tokens case with its limit of 256 give 286.
TEST(BudgetEstimate, ReservesTheBodysBytesAndTheLargestOutputItAllows) {
  struct Case {
    const char* name;
    std::string body;
    std::int64_t output;
  };
  const std::string nested_limit = R"({"model":"m","metadata":{"max_tokens":900000}})";
  // A limit is taken only from the top level of a complete JSON object. The body cut short shows 5
  // before it breaks off, yet falls back to 4096. A negative limit does count, as 0, not as the
  // fallback.
  const Case cases[] = {
      {"no limit", R"({"model":"m","messages":[]})", 4096},
      {"max_tokens", R"({"model":"m","max_tokens":256})", 256},
      {"max_completion_tokens", R"({"max_completion_tokens":1000,"model":"m"})", 1000},
      {"max_output_tokens", R"({"model":"m","max_output_tokens":77})", 77},
      {"the largest of several", R"({"max_tokens":10,"max_completion_tokens":500})", 500},
      {"a limit deeper down does not count", nested_limit, 4096},
      {"a limit in an array does not count", R"({"tools":[{"max_tokens":5}]})", 4096},
      {"a negative limit reserves no output", R"({"max_tokens":-5})", 0},
      {"a limit that is no integer counts as none", R"({"max_tokens":"lots"})", 4096},
      {"not JSON", "max_tokens=5", 4096},
      {"JSON cut short", R"({"max_tokens":5,"messages":[)", 4096},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(estimate_tokens(c.body, 4096),
              static_cast<std::int64_t>(c.body.size()) + c.output)
        << c.name;
  }
  // A limit past what anyone reserves stays far from the end of 64 bits.
  EXPECT_GT(estimate_tokens(R"({"max_tokens":18446744073709551615})", 1), 0);
}

}  // namespace
}  // namespace zemko::relay
