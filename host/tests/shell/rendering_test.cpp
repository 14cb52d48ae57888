/*
 * Checks how choose_rendering turns a setting and a directory of device files into GPU or software
 * rendering, or into nullopt for a setting it does not know, using fake directories so that the
 * machine's own hardware has no say.
 */
#include "shell/rendering.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace zemko::shell {
namespace {

class RenderingChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zemko-dri-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    with_gpu_ = pattern;
    std::ofstream(with_gpu_ / "card0");
    std::ofstream(with_gpu_ / "renderD128");
    // Nested in the first directory, so one remove_all clears both. It holds a card but no
    // renderD128, which must count as having no render node.
    without_gpu_ = with_gpu_ / "only-card";
    std::filesystem::create_directory(without_gpu_);
    std::ofstream(without_gpu_ / "card0");
  }
  void TearDown() override { std::filesystem::remove_all(with_gpu_); }

  std::filesystem::path with_gpu_;
  std::filesystem::path without_gpu_;
};

TEST_F(RenderingChoice, AutomaticChoiceFollowsTheRenderNodeAndASettingWins) {
  struct Case {
    const char* setting;
    bool render_node;
    std::optional<Rendering> expected;
  };
  const Case cases[] = {
      {"", true, Rendering::gpu},
      {"", false, Rendering::software},
      {"auto", true, Rendering::gpu},
      {"auto", false, Rendering::software},
      {"gpu", false, Rendering::gpu},
      {"software", true, Rendering::software},
      {"GPU", true, std::nullopt},
      {"fast", false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_rendering(c.setting, c.render_node ? with_gpu_ : without_gpu_), c.expected)
        << "setting \"" << c.setting << "\", render node " << c.render_node;
  }
  // A device directory that does not exist also means software, not an error.
  EXPECT_EQ(choose_rendering("", with_gpu_ / "missing"), Rendering::software);
}

}  // namespace
}  // namespace zemko::shell
