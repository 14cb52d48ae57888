/*
 * Pins down how requests are routed to the OpenAI and Anthropic upstreams and how two request
 * checks decide. Upstreams come from a variable lookup or from parsed URLs, and proxy_route then
 * turns a request target into a format, an upstream and a rewritten target. The loopback host
 * check and the browser-page check are tested separately, as neither takes a route. Apart from the
 * first test, the cases sit in tables whose rows share no state, so a new rule usually needs just
 * a new row.
 */
#include "proxy_route.h"

#include <gtest/gtest.h>

#include <map>

namespace zemko::gateway {
namespace {

TEST(UpstreamsFromEnvironment, DefaultsOverridesAndRefusals) {
  std::map<std::string, std::string> env;
  // Captures env by reference, so edits to the map below are seen by the next
  // upstreams_from_environment call.
  auto lookup = [&](const std::string& name) -> std::optional<std::string> {
    auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
  auto defaults = upstreams_from_environment(lookup);
  EXPECT_EQ(defaults.openai.host, "api.openai.com");
  EXPECT_EQ(defaults.anthropic.host, "api.anthropic.com");
  EXPECT_TRUE(defaults.openai.tls && defaults.anthropic.tls);

  env[kOpenAiUpstreamVariable] = "http://127.0.0.1:1234/base";
  env[kAnthropicUpstreamVariable] = "";
  auto set = upstreams_from_environment(lookup);
  EXPECT_EQ(set.openai.port, "1234");
  EXPECT_EQ(set.openai.base_path, "/base");
  EXPECT_EQ(set.anthropic.host, "api.anthropic.com");

  // A bare host without a scheme is refused, not guessed at. The OpenAI variable still holds its
  // valid URL, so the error has to name the variable at fault.
  env[kAnthropicUpstreamVariable] = "api.anthropic.com";
  try {
    upstreams_from_environment(lookup);
    // Reached only when nothing was thrown; without it, a missing refusal would pass silently.
    ADD_FAILURE() << "no refusal";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find(kAnthropicUpstreamVariable), std::string::npos);
  }
}

TEST(ProxyRoute, MapsBothPrefixesAndNothingElse) {
  // One upstream has a base path and the other has none, so both ways of joining paths are
  // covered.
  Upstreams upstreams{*parse_upstream("https://a.example/v0"),
                      *parse_upstream("https://b.example")};
  struct Case {
    std::string target;
    std::optional<ApiFormat> format;
    std::string upstream_target;
  };
  // The prefix is cut off and the rest is appended to the base path, with a slash added if the
  // rest lacks one: "/openai?x" leaves "?x" and becomes "/v0/?x". A prefix must end at a segment
  // boundary, so "/openaix/v1" gets no route, and case matters.
  const Case cases[] = {
      {"/openai/v1/chat/completions", ApiFormat::openai, "/v0/v1/chat/completions"},
      {"/openai/v1/responses?stream=true", ApiFormat::openai, "/v0/v1/responses?stream=true"},
      {"/openai", ApiFormat::openai, "/v0/"},
      {"/openai?x", ApiFormat::openai, "/v0/?x"},
      {"/anthropic/v1/messages", ApiFormat::anthropic, "/v1/messages"},
      {"/anthropic", ApiFormat::anthropic, "/"},
      {"/openaix/v1", std::nullopt, ""},
      {"/status", std::nullopt, ""},
      {"/health", std::nullopt, ""},
      {"/Openai/v1", std::nullopt, ""},
      {"openai/v1", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto route = proxy_route(c.target, upstreams);
    // ASSERT ends the test on a mismatch, because the lines below dereference c.format whenever a
    // route exists.
    ASSERT_EQ(route.has_value(), c.format.has_value()) << c.target;
    if (!route) continue;
    EXPECT_EQ(route->format, *c.format) << c.target;
    EXPECT_EQ(route->target, c.upstream_target) << c.target;
    const auto& upstream = *c.format == ApiFormat::openai ? upstreams.openai : upstreams.anthropic;
    EXPECT_EQ(route->upstream.origin(), upstream.origin()) << c.target;
    EXPECT_TRUE(route->metered && !route->ai_account_id && route->dropped_fields.empty() &&
                route->authorization.empty())
        << c.target;
  }
}

// Host names are case-insensitive.
TEST(IsLoopbackHost, OnlyLoopbackNamesWithAnOptionalPort) {
  const std::pair<std::string_view, bool> cases[] = {
      {"127.0.0.1:5317", true},
      {"127.0.0.1", true},
      {"localhost:5318", true},
      {"[::1]:5319", true},
      {"[::1]", true},
      {"localhost", true},
      {"", false},
      {"evil.example:5317", false},
      {"127.0.0.1.evil.example", false},
      {"localhost.evil.example:5317", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:53x7", false},
      {"127.0.0.1:5317:1", false},
      {"127.0.0.1:1234567", false},
      {"LOCALHOST:5317", true},
      {"LocalHost", true},
      {"LOCALHOST.evil.example", false},
      {"127.0.0.2:5317", false},
  };
  for (const auto& [host, loopback] : cases) EXPECT_EQ(is_loopback_host(host), loopback) << host;
}

struct PageCase {
  std::string name;
  http::verb method;
  std::vector<std::pair<std::string, std::string>> fields;
  bool from_a_page;
};

// Tools and SDKs send JSON and no browser fields; whatever a page can send without asking first
// looks otherwise.
TEST(MayComeFromAPage, BrowserFieldsAndBodiesOtherThanJson) {
  // An Origin field counts even when its value is "null". The media type is compared without
  // regard to case or parameters, but must match in full, so "application/jsonx" fails. A missing
  // Content-Type is accepted for the GET but not for the POST.
  const PageCase cases[] = {
      {"SdkPost", http::verb::post, {{"Content-Type", "application/json"}}, false},
      {"JsonWithCharset",
       http::verb::post,
       {{"Content-Type", "Application/JSON; charset=utf-8"}},
       false},
      {"GetWithoutBody", http::verb::get, {}, false},
      {"WithOrigin",
       http::verb::post,
       {{"Content-Type", "application/json"}, {"Origin", "http://192.168.1.7"}},
       true},
      {"WithNullOrigin", http::verb::get, {{"Origin", "null"}}, true},
      {"WithFetchSite", http::verb::get, {{"Sec-Fetch-Site", "cross-site"}}, true},
      {"PlainText", http::verb::post, {{"Content-Type", "text/plain"}}, true},
      {"Form", http::verb::post, {{"Content-Type", "application/x-www-form-urlencoded"}}, true},
      {"Multipart", http::verb::post, {{"Content-Type", "multipart/form-data; boundary=x"}}, true},
      {"NoContentType", http::verb::post, {}, true},
      {"JsonLookalike", http::verb::post, {{"Content-Type", "application/jsonx"}}, true},
  };
  for (const auto& c : cases) {
    // Built anew for each row so that fields from one case cannot affect the next. No body is set,
    // so the verdict rests on method and fields.
    Request request(c.method, "/openai/v1/chat/completions", 11);
    for (const auto& [name, value] : c.fields) request.set(name, value);
    EXPECT_EQ(may_come_from_a_page(request), c.from_a_page) << c.name;
  }
}

}  // namespace
}  // namespace zemko::gateway
