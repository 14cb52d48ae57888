/*
 * Makes 1000 gateway keys, matches each against the expected shape and collects them in a set,
 * where a repeated key would lower the final count.
 */
#include "gateway/api_key.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace zemko::gateway {
namespace {

TEST(ApiKey, EveryKeyIs32LowercaseHexCharactersAndNoneRepeats) {
  const std::regex shape("[0-9a-f]{32}");
  std::set<std::string> keys;
  for (int i = 0; i < 1000; ++i) {
    auto key = make_gateway_api_key();
    EXPECT_TRUE(std::regex_match(key, shape)) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 1000u);
}

}  // namespace
}  // namespace zemko::gateway
