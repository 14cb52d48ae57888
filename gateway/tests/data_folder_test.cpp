/*
 * Checks gateway_data_folder() against a table of environments, each served by a lookup over a
 * map, so the real environment plays no part.
 */
#include "data_folder.h"

#include <gtest/gtest.h>

#include <map>

namespace zemko::gateway {
namespace {

TEST(DataFolder, PortableModeKeepsDataInItsRootOtherwiseUnderTheUserDataFolder) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::optional<std::filesystem::path> folder;
  };
  // With VOSTEK_PORTABLE at 1 the folder is data under VOSTEK_PORTABLE_ROOT, or else beside the
  // executable: /opt/zemko/zemko-gateway gives /opt/zemko/data. Otherwise XDG_DATA_HOME wins over
  // HOME, and with neither there is no folder.
  const Case cases[] = {
      {{{"VOSTEK_PORTABLE", "1"}, {"HOME", "/home/u"}}, "/opt/zemko/data"},
      {{{"VOSTEK_PORTABLE", "0"}, {"HOME", "/home/u"}}, "/home/u/.local/share/zemko-gateway"},
      {{{"VOSTEK_PORTABLE", "1"}, {"XDG_DATA_HOME", "/x"}}, "/opt/zemko/data"},
      {{{"VOSTEK_PORTABLE", "1"}, {"VOSTEK_PORTABLE_ROOT", "/home/u/.local/share/z/gateway"}},
       "/home/u/.local/share/z/gateway/data"},
      {{{"VOSTEK_PORTABLE", "1"}, {"VOSTEK_PORTABLE_ROOT", ""}}, "/opt/zemko/data"},
      {{{"VOSTEK_PORTABLE", "0"}, {"VOSTEK_PORTABLE_ROOT", "/r"}, {"HOME", "/home/u"}},
       "/home/u/.local/share/zemko-gateway"},
      {{{"XDG_DATA_HOME", "/x"}, {"HOME", "/home/u"}}, "/x/zemko-gateway"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/zemko-gateway"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // An absent name gives nullopt, which stays distinct from a variable set to an empty value.
    auto lookup = [&](const std::string& name) -> std::optional<std::string> {
      auto found = c.env.find(name);
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(gateway_data_folder("/opt/zemko/zemko-gateway", lookup), c.folder)
        << ::testing::PrintToString(c.env);
  }
}

}  // namespace
}  // namespace zemko::gateway
