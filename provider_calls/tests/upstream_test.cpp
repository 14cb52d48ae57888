/*
 * Checks how parse_upstream splits a provider's base URL into its parts, and which strings it
 * refuses by returning nothing.
 */
#include "provider_calls/upstream.h"

#include <gtest/gtest.h>

namespace zemko::provider_calls {
namespace {

TEST(ParseUpstream, AcceptsHttpAndHttpsAddresses) {
  struct Case {
    std::string url;
    bool tls;
    std::string host, port, base_path, host_header;
  };
  // The port defaults to 443 or 80 by scheme, and the Host header leaves out that default. An IPv6
  // host loses its brackets in host but keeps them in the header, and a trailing slash is cut from
  // the base path.
  const Case cases[] = {
      {"https://api.openai.com", true, "api.openai.com", "443", "", "api.openai.com"},
      {"https://api.example.com/", true, "api.example.com", "443", "", "api.example.com"},
      {"http://127.0.0.1:8080/proxy/v1/", false, "127.0.0.1", "8080", "/proxy/v1",
       "127.0.0.1:8080"},
      {"https://llm.corp:8443/openai", true, "llm.corp", "8443", "/openai", "llm.corp:8443"},
      {"http://[::1]:9000", false, "::1", "9000", "", "[::1]:9000"},
      {"http://example.com:80", false, "example.com", "80", "", "example.com"},
  };
  for (const auto& c : cases) {
    auto upstream = parse_upstream(c.url);
    ASSERT_TRUE(upstream) << c.url;
    EXPECT_EQ(upstream->tls, c.tls) << c.url;
    EXPECT_EQ(upstream->host, c.host) << c.url;
    EXPECT_EQ(upstream->port, c.port) << c.url;
    EXPECT_EQ(upstream->base_path, c.base_path) << c.url;
    EXPECT_EQ(upstream->host_header(), c.host_header) << c.url;
  }
}

TEST(ParseUpstream, RefusesEverythingElse) {
  // Ports run from 1 to 65535, so 0 and 65536 sit just outside at either end.
  for (const char* url :
       {"", "api.openai.com", "ftp://x", "https://", "https://:443", "https://user@host",
        "https://host?x=1", "https://host#f", "https://host:0", "https://host:65536",
        "https://host:x", "http://[::1", "http://[::1]x"})
    EXPECT_FALSE(parse_upstream(url)) << url;
}

}  // namespace
}  // namespace zemko::provider_calls
