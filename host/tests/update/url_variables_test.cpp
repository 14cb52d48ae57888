/*
 * Checks how variables in an endpoint URL are filled in from the version and platform, how a
 * version is encoded for that, and which manifest keys a platform leads to.
 */
#include "update/url_variables.h"

#include <gtest/gtest.h>

namespace zemko::update {
namespace {

const Platform kLinuxDeb{"linux", "x86_64", "deb"};

TEST(UrlVariables, ReplacesEncodedAndPlainSpellings) {
  EXPECT_EQ(expand_url_variables(
                "https://u.example/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}",
                "0.0.3", kLinuxDeb),
            "https://u.example/linux/x86_64/deb/0.0.3");
  // %7B%7B and %7D%7D are the percent-encoded forms of {{ and }}, so a URL that was already
  // encoded must expand as well.
  EXPECT_EQ(
      expand_url_variables(
          "https://u.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D?v=%7B%7Bcurrent_version%7D%7D",
          "0.0.3", kLinuxDeb),
      "https://u.example/linux-x86_64?v=0.0.3");
}

TEST(UrlVariables, LeavesAUrlWithoutVariablesAlone) {
  const std::string url = "https://u.example/latest/zemko-update.json";
  EXPECT_EQ(expand_url_variables(url, "0.0.3", kLinuxDeb), url);
}

TEST(UrlVariables, EncodesPlusControlAndNonAsciiInTheVersion) {
  // A bare plus in a query is often read as a space, which would change the version.
  EXPECT_EQ(encode_version_for_url("0.0.3+build.1"), "0.0.3%2Bbuild.1");
  // Encoding goes byte by byte: the two UTF-8 bytes C3 A9 become %C3%A9, and the line break
  // becomes %0A.
  EXPECT_EQ(encode_version_for_url("1.0.0-\xC3\xA9\n"), "1.0.0-%C3%A9%0A");
  EXPECT_EQ(expand_url_variables("https://u.example/{{current_version}}", "0.0.3+1", kLinuxDeb),
            "https://u.example/0.0.3%2B1");
}

TEST(Platform, TriesTheInstallerKindFirstThenTheSystem) {
  EXPECT_EQ(target_keys(kLinuxDeb), (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  EXPECT_EQ(target_keys({"windows", "x86_64", "nsis"}),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  // An unknown installer kind adds no key of its own, leaving just the one for the system.
  EXPECT_EQ(target_keys({"linux", "aarch64", "unknown"}),
            (std::vector<std::string>{"linux-aarch64"}));
}

TEST(Platform, ThisBuildIsALinuxDebianPackage) {
  const auto platform = current_platform();
  EXPECT_EQ(platform.os, "linux");
  EXPECT_EQ(platform.bundle_type, "deb");
}

}  // namespace
}  // namespace zemko::update
