/*
 * Checks two stages in sequence: JSON becomes a Manifest or an error with exact wording, then
 * select_target picks an entry from it using an ordered list of platform keys. A manifest can
 * carry a platforms table or one top-level url and signature, and the tests fix how the two forms
 * interact.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "update/target_selection.h"

namespace zemko::update {
namespace {

// Malformed JSON would throw from parse before read_manifest sees it, so the texts must be valid
// JSON even when the manifest they hold is wrong.
Result<Manifest> read(const char* text) { return read_manifest(nlohmann::json::parse(text)); }

// Order is preference: the package-specific key comes before the general one.
const std::vector<std::string> kLinuxKeys{"linux-x86_64-deb", "linux-x86_64"};

// The leading v is dropped from the version, pub_date keeps its text and offset as written, and
// the unknown member extra causes no failure.
TEST(Manifest, ReadsEveryField) {
  auto manifest =
      read(R"({"version":"v0.0.4","notes":"fixes","pub_date":"2024-05-01T10:20:30.5+08:00",
    "platforms":{"linux-x86_64-deb":{"url":"https://u.example/a.deb","signature":"c2ln"}},"extra":1})");
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  EXPECT_EQ(to_string(manifest.value().version), "0.0.4");
  EXPECT_EQ(manifest.value().notes, "fixes");
  EXPECT_EQ(manifest.value().pub_date, "2024-05-01T10:20:30.5+08:00");
  EXPECT_EQ(manifest.value().platforms->at("linux-x86_64-deb").url, "https://u.example/a.deb");
  EXPECT_EQ(manifest.value().platforms->at("linux-x86_64-deb").signature, "c2ln");
}

TEST(Manifest, RejectsWithTheFieldsText) {
  // Each text has one defect, so the expected message can come from one check. A missing signature
  // reads differently by place: not set on the updater response at the top level, a missing field
  // inside a platforms entry. For dates, month 13 is well formed but out of range, 2024-05-01
  // stops before the time, and yesterday fails on its characters.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"url":"https://u.example/a","signature":"s"})", "missing field `version`"},
      {R"({"version":4,"url":"https://u.example/a","signature":"s"})",
       "invalid type for `version`: expected a string"},
      {R"({"version":"0.0.4.1","url":"https://u.example/a","signature":"s"})",
       "invalid value for `version`: 0.0.4.1 is not a semantic version"},
      {R"({"version":"0.0.4","signature":"s"})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"0.0.4","url":"https://u.example/a"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"0.0.4","pub_date":"2024-13-01T00:00:00Z","url":"https://u.example/a","signature":"s"})",
       "invalid value for `pub_date`: input is out of range"},
      {R"({"version":"0.0.4","pub_date":"2024-05-01","url":"https://u.example/a","signature":"s"})",
       "invalid value for `pub_date`: premature end of input"},
      {R"({"version":"0.0.4","pub_date":"yesterday","url":"https://u.example/a","signature":"s"})",
       "invalid value for `pub_date`: input contains invalid characters"},
      {R"({"version":"0.0.4","platforms":{"linux-x86_64":{"url":"/a.deb","signature":"s"}}})",
       "invalid value for `url`: /a.deb is not an absolute URL"},
      {R"({"version":"0.0.4","platforms":{"linux-x86_64":{"url":"https://u.example/a"}}})",
       "missing field `signature`"},
      {R"([1,2])", "invalid type: expected a JSON object"},
  };
  for (const auto& [text, expected] : cases) {
    auto manifest = read(text);
    ASSERT_FALSE(manifest.ok()) << text;
    EXPECT_EQ(manifest.error(), expected) << text;
  }
}

TEST(Manifest, AcceptsRfc3339DateTimes) {
  // Covers a leap day with second 60, lower-case t and z, a space as separator, and nine fraction
  // digits.
  for (const char* date : {"2024-02-29T23:59:60Z", "2024-05-01t10:20:30z",
                           "2024-05-01 10:20:30-05:30", "2023-12-31T00:00:00.123456789+00:00"}) {
    auto manifest =
        read((R"({"version":"0.0.4","url":"https://u.example/a","signature":"s","pub_date":")" +
              std::string(date) + "\"}")
                 .c_str());
    EXPECT_TRUE(manifest.ok()) << date << ": " << manifest.error();
  }
}

TEST(TargetSelection, TakesTheFirstKeyTheManifestServes) {
  struct Case {
    const char* platforms;
    const char* expected_key;
  };
  // nlohmann::json sorts object members, which puts linux-x86_64 before linux-x86_64-deb. The
  // first case therefore shows that the order of kLinuxKeys decides; the second falls through to
  // the later key.
  const Case cases[] = {
      {R"({"linux-x86_64-deb":{"url":"https://u.example/d","signature":"s"},
           "linux-x86_64":{"url":"https://u.example/l","signature":"s"}})",
       "linux-x86_64-deb"},
      {R"({"linux-x86_64":{"url":"https://u.example/l","signature":"s"}})", "linux-x86_64"},
  };
  for (const auto& c : cases) {
    auto manifest =
        read((R"({"version":"0.0.4","platforms":)" + std::string(c.platforms) + "}").c_str());
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    auto target = select_target(manifest.value(), kLinuxKeys);
    ASSERT_TRUE(target.ok()) << target.error();
    EXPECT_EQ(target.value().key, c.expected_key);
  }
}

TEST(TargetSelection, TopLevelUrlServesTheFirstKey) {
  // A null platforms counts as absent. The top-level url names no platform, so the target reports
  // the first key asked for.
  auto manifest = read(R"({"version":"0.0.4","url":"https://u.example/a","signature":"s",
                           "platforms":null})");
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  auto target = select_target(manifest.value(), kLinuxKeys);
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(target.value().key, "linux-x86_64-deb");
  EXPECT_EQ(target.value().entry.url, "https://u.example/a");
}

TEST(TargetSelection, PlatformsDecideAloneAndNameTheKeysTried) {
  // The top-level url is valid but does not serve as a fallback once platforms holds entries, even
  // if no key matches. The error wording depends on the number of keys tried: two are listed with
  // a comma, one is named alone.
  auto manifest = read(R"({"version":"0.0.4","url":"https://u.example/a","signature":"s",
    "platforms":{"windows-x86_64":{"url":"https://u.example/w","signature":"s"}}})");
  ASSERT_TRUE(manifest.ok());
  auto both = select_target(manifest.value(), kLinuxKeys);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error(),
            "None of the fallback platforms `linux-x86_64-deb, linux-x86_64` were found in the "
            "response `platforms` "
            "object");
  auto one = select_target(manifest.value(), {"linux-aarch64"});
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(one.error(),
            "the platform `linux-aarch64` was not found in the response `platforms` object");
}

}  // namespace
}  // namespace zemko::update
