/*
 * Pins the parsing, printing and ordering of version strings. Ordering goes beyond the Semantic
 * Versioning rules by also ranking build metadata. Parsing is strict, so a leading v has to be
 * removed with strip_leading_v first.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

namespace zemko::update {
namespace {

// Bad text fails the test but still yields a default Semver, so the calling loop goes on.
Semver parsed(const char* text) {
  auto version = parse_semver(text);
  EXPECT_TRUE(version) << text;
  return version.value_or(Semver{});
}

struct OrderCase {
  const char* left;
  const char* right;
  std::strong_ordering expected;
};

TEST(Semver, OrdersByNumbersThenPreReleaseThenBuild) {
  // Numeric identifiers compare as numbers, so build.10 beats build.9 and beta.2 comes before
  // beta.11. A number ranks below a word, as in alpha.1 against alpha.beta, and when one list is a
  // prefix of the other the longer one wins.
  const OrderCase cases[] = {
      {"0.0.4", "0.0.3", std::strong_ordering::greater},
      {"0.1.0", "0.0.9", std::strong_ordering::greater},
      {"1.0.0", "0.99.99", std::strong_ordering::greater},
      {"0.0.10", "0.0.9", std::strong_ordering::greater},
      {"0.0.3+1", "0.0.3", std::strong_ordering::greater},
      {"0.0.3+2", "0.0.3+1", std::strong_ordering::greater},
      {"0.0.3+build.10", "0.0.3+build.9", std::strong_ordering::greater},
      {"0.0.4-beta.1", "0.0.3", std::strong_ordering::greater},
      {"0.0.3-beta.1", "0.0.3", std::strong_ordering::less},
      {"1.0.0-alpha", "1.0.0-alpha.1", std::strong_ordering::less},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", std::strong_ordering::less},
      {"1.0.0-beta.2", "1.0.0-beta.11", std::strong_ordering::less},
      {"1.0.0-rc.1", "1.0.0-beta.11", std::strong_ordering::greater},
      {"0.0.3", "0.0.3", std::strong_ordering::equal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare(parsed(c.left), parsed(c.right)), c.expected) << c.left << " vs " << c.right;
  }
}

TEST(Semver, RejectsWhatIsNotASemanticVersion) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3+", "1.2.3-01",
                           "1.2.3-a..b", "v1.2.3", "1.2.x", "1.2.3-a_b", " 1.2.3"}) {
    EXPECT_FALSE(parse_semver(text)) << text;
  }
}

TEST(Semver, PrintsTheNormalisedForm) {
  // Build metadata may have a leading zero, so 05 survives, whereas the pre-release in 1.2.3-01 is
  // rejected above.
  EXPECT_EQ(to_string(parsed("1.2.3-beta.1+build.05")), "1.2.3-beta.1+build.05");
  EXPECT_EQ(to_string(parsed(std::string(strip_leading_v("vv0.0.4")).c_str())), "0.0.4");
  EXPECT_EQ(strip_leading_v("0.0.4"), "0.0.4");
}

}  // namespace
}  // namespace zemko::update
