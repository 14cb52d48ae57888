#include "app_context/asset_server.h"

#include <gtest/gtest.h>

#include "asset_table_fixture.h"
#include "test_name.h"

namespace zemko {
namespace {

struct ServingCase {
  std::string request_path;
  std::string served_file;
  std::string mime_type;
  int misses;
};

class ServingRules : public ::testing::TestWithParam<ServingCase> {};

TEST_P(ServingRules, AnswersFromTheTableOnly) {
  const testing::AssetTableFixture fixture(testing::sample_web_build());
  const ServingCase& c = GetParam();
  std::vector<std::string> misses;
  const auto response = serve_asset(fixture.table(), c.request_path,
                                    [&](const std::string& m) { misses.push_back(m); });
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(*response->body, testing::sample_web_build().at(c.served_file));
  EXPECT_EQ(response->mime_type, c.mime_type);
  EXPECT_EQ(static_cast<int>(misses.size()), c.misses);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ServingRules,
    ::testing::Values(
        ServingCase{"/", "index.html", "text/html", 0},
        ServingCase{"", "index.html", "text/html", 0},
        ServingCase{"/main/accountsetting", "index.html", "text/html", 3},
        ServingCase{"/assets/missing-123.js", "index.html", "text/html", 3},
        ServingCase{"/assets/index-abc.css/", "assets/index-abc.css", "text/css", 0},
        ServingCase{"/assets/index-abc.js", "assets/index-abc.js", "text/javascript", 0},
        ServingCase{"/favicon.png", "favicon.png", "image/png", 0},
        ServingCase{"/assets/%E8%B7%AF%E5%BE%84.txt", "assets/路径.txt", "text/plain", 0},
        ServingCase{"/assets/index%2Dabc.css", "assets/index-abc.css", "text/css", 0},
        ServingCase{"/about", "about.html", "text/html", 1},
        ServingCase{"/guide", "guide/index.html", "text/html", 2},
        // Never the file system: traversal sequences are just names that the table lacks.
        ServingCase{"/../../etc/passwd", "index.html", "text/html", 3},
        ServingCase{"/assets/%2E%2E/%2E%2E/etc/passwd", "index.html", "text/html", 3},
        ServingCase{"/%FF%FE", "index.html", "text/html", 3}),
    [](const auto& info) {
      return testing::test_name("Path" + info.param.request_path + "_" +
                                std::to_string(info.index));
    });

TEST(PercentDecoding, ReplacesInvalidUtf8AndKeepsMalformedEscapes) {
  EXPECT_EQ(percent_decode_lossy("/a%20b"), "/a b");
  EXPECT_EQ(percent_decode_lossy("/%FF"), "/\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode_lossy("/%E8%B7"), "/\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode_lossy("/%zz%4"), "/%zz%4");
  EXPECT_EQ(percent_decode_lossy("/%C3%A9"), "/é");
}

TEST(Serving, MissesAreLoggedWithTheCandidateTried) {
  const testing::AssetTableFixture fixture(testing::sample_web_build());
  std::vector<std::string> misses;
  serve_asset(fixture.table(), "/main/team", [&](const std::string& m) { misses.push_back(m); });
  ASSERT_EQ(misses.size(), 3u);
  EXPECT_NE(misses[0].find("main/team"), std::string::npos);
  EXPECT_NE(misses[1].find("main/team.html"), std::string::npos);
  EXPECT_NE(misses[2].find("main/team/index.html"), std::string::npos);
}

TEST(Serving, FailsOnlyWithoutAnEntryPage) {
  const testing::AssetTableFixture fixture(std::map<std::string, std::string>{{"a.js", "x"}});
  EXPECT_FALSE(serve_asset(fixture.table(), "/b", [](const std::string&) {}).has_value());
}

TEST(Serving, KeepsTheDecompressedBytesAfterTheFirstRequest) {
  const testing::AssetTableFixture fixture(testing::sample_web_build());
  const auto first = fixture.table().bytes("index.html");
  const auto second = fixture.table().bytes("index.html");
  EXPECT_EQ(first.get(), second.get());
}

}  // namespace
}  // namespace zemko
