#include "gateway/output_line.h"

#include <gtest/gtest.h>

namespace zemko::gateway {
namespace {

struct MaskCase {
  const char* name;
  std::string line;
  std::string shown;
};

class MaskSecrets : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskSecrets, HidesWhatLooksLikeAKeyOrTokenAndKeepsTheRest) {
  EXPECT_EQ(mask_secrets(GetParam().line), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MaskSecrets,
    ::testing::Values(
        MaskCase{"plain", "zemko-gateway: bind: Address already in use",
                 "zemko-gateway: bind: Address already in use"},
        MaskCase{"bearer", "sent Bearer abc.DEF-123 upstream", "sent Bearer *** upstream"},
        MaskCase{"authorization header", "Authorization: Basic dXNlcjpwYXNz", "Authorization: ***"},
        MaskCase{"api key header", "x-api-key: anthropic-key-1", "x-api-key: ***"},
        MaskCase{"query parameters", "GET /v1?api_key=k1&access_token=t2&limit=5",
                 "GET /v1?api_key=***&access_token=***&limit=5"},
        MaskCase{"json fields", R"({"password": "hunter2", "secret":"s3"})",
                 R"({"password": "***", "secret":"***"})"},
        MaskCase{"address with user information", "cannot reach https://ann:pw@llm.example.com/v1",
                 "cannot reach https://***@llm.example.com/v1"},
        MaskCase{"provider key", "key sk-proj-Abc123_def456 refused", "key *** refused"},
        MaskCase{"web token", "session eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig ended",
                 "session *** ended"},
        MaskCase{"hexadecimal key", "VOSTEK_API_KEY 0123456789abcdef0123456789abcdef used",
                 "VOSTEK_API_KEY *** used"},
        MaskCase{"random run", "id Zx81kQpL0mN2bV7cR4tY9wE3 seen", "id *** seen"},
        MaskCase{"names and paths stay",
                 "zemko-gateway-x86_64-unknown-linux-gnu in /home/Ann2/data",
                 "zemko-gateway-x86_64-unknown-linux-gnu in /home/Ann2/data"},
        MaskCase{"counts stay", "usage: input_tokens 12, max_tokens=100",
                 "usage: input_tokens 12, max_tokens=100"}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST(ShownOutputLine, IsValidUtf8WithoutControlCharactersAndMasked) {
  struct Case {
    std::string raw;
    std::string shown;
  };
  const Case cases[] = {
      {"\x1b[31mred\x1b[0m\tend\r", "?[31mred?[0m?end?"},
      {"broken \xff\xfe byte", "broken \uFFFD\uFFFD byte"},
      {"cut in the middle \xe4\xb8", "cut in the middle \uFFFD"},
      {"网关 token=abc 已退出", "网关 token=*** 已退出"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_output_line(c.raw), c.shown) << c.raw;
}

}  // namespace
}  // namespace zemko::gateway
