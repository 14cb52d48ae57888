#include "bridge_arguments/bridge_arguments.h"

#include <gtest/gtest.h>

#include <string>

namespace zemko {
namespace {

std::string nested(std::size_t depth) {
  return R"({"payload":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(BridgeArguments, ObjectsAreReadAsSent) {
  EXPECT_EQ(read_call_arguments(R"({"event":"ping","payload":{"n":[1,"]]"]}})")->dump(),
            R"({"event":"ping","payload":{"n":[1,"]]"]}})");
  EXPECT_EQ(read_call_arguments(nested(kMaxArgumentDepth))->dump(), nested(kMaxArgumentDepth));
}

TEST(BridgeArguments, TextThatIsNoObjectIsNoArguments) {
  for (const char* text : {"", "[1]", "\"x\"", "{\"a\":", "null", "{]"}) {
    EXPECT_EQ(read_call_arguments(text), Json::object()) << text;
  }
}

TEST(BridgeArguments, DeepNestingIsRefusedBeforeAnythingIsBuilt) {
  EXPECT_FALSE(read_call_arguments(nested(kMaxArgumentDepth + 1)));
  // Deep enough that building or copying the value would overflow the stack; unterminated too.
  EXPECT_FALSE(read_call_arguments(R"({"payload":)" + std::string(60000, '[')));
  EXPECT_FALSE(read_call_arguments(std::string(60000, '{')));
  // Brackets inside strings, escaped quotes included, are text.
  const std::string in_string = R"({"s":")" + std::string(1000, '[') + R"(\"", "t":1})";
  EXPECT_EQ(read_call_arguments(in_string)->size(), 2u);
  EXPECT_EQ(too_deep_error("event:emit"),
            "invalid args for command `event:emit`: nested deeper than 64 levels");
}

}  // namespace
}  // namespace zemko
