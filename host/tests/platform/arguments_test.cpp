/*
 * Checks the typed readers of Arguments, which turn the JSON of a facility command into C++ values
 * or throw a CommandError. Each table row pairs some JSON with one reader and the exact error
 * text, and a single parameterised test runs them all. That test looks at acceptance and messages
 * only; the values that the readers return are checked in a separate test at the end.
 */
#include "platform/arguments.h"

#include <gtest/gtest.h>

#include <functional>

namespace zemko::platform {
namespace {

struct ArgumentCase {
  std::string name;
  Json args;
  // Calls one reader and drops its result, so readers with different return types fit into the
  // same table.
  std::function<void(const Arguments&)> read;
  std::string error;  // empty: the read succeeds
};

// GoogleTest finds this function by its name and the argument type and uses it to print a
// parameter. Without it a failing case would be shown as raw bytes.
void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.name; }

class ArgumentReading : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentReading, AcceptsOrRefusesNamingArgumentAndCommand) {
  const ArgumentCase& c = GetParam();
  const Arguments args("facility:command", c.args);
  if (c.error.empty()) {
    EXPECT_NO_THROW(c.read(args));
    return;
  }
  try {
    c.read(args);
    // Reached when the reader did not throw. It records the failure and leaves the test body by
    // returning, so the handler below does not see it.
    FAIL() << "accepted " << c.args.dump();
  } catch (const CommandError& error) {
    EXPECT_EQ(error.what(), c.error);
  }
}

// The readers used in the table all look up the same name, key, so one pair of expected messages
// serves every row. Where a reader takes limits they are small: integers from 1 to 10, at most 2
// strings and at most 3 bytes.
const auto kString = [](const Arguments& a) { a.string("key"); };
const auto kBool = [](const Arguments& a) { a.boolean("key"); };
const auto kId = [](const Arguments& a) { a.id("key"); };
const auto kSmall = [](const Arguments& a) { a.integer("key", 1, 10); };
const auto kNumber = [](const Arguments& a) { a.number("key"); };
const auto kStrings = [](const Arguments& a) { a.strings("key", 2); };
const auto kBytes = [](const Arguments& a) { a.bytes("key", 3); };
const auto kPoint = [](const Arguments& a) { a.point("key"); };
const auto kOptional = [](const Arguments& a) { a.optional_string("key"); };

// An absent key has a message of its own, while a key that is present with null gets the type
// message. For an optional string both count as absent.
const std::string kMissing =
    "invalid args `key` for command `facility:command`: command facility:command missing required "
    "key key";
std::string expected(const std::string& what) {
  return "invalid args `key` for command `facility:command`: expected " + what;
}

// Rows sit on both sides of each limit. The largest id is 9007199254740991, or 2^53 - 1, up to
// which a JavaScript number holds every whole number exactly; one more is refused. 7.0 passes as
// an id because it has no fraction, and 1.5 does not. An empty array is fine for bytes but not for
// strings. The function at the end turns the row names into test names, so they must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Readers, ArgumentReading,
    ::testing::Values(
        ArgumentCase{"string", {{"key", "x"}}, kString, ""},
        ArgumentCase{"string_missing", Json::object(), kString, kMissing},
        ArgumentCase{"string_null", {{"key", nullptr}}, kString, expected("a string")},
        ArgumentCase{"string_number", {{"key", 1}}, kString, expected("a string")},
        ArgumentCase{"bool", {{"key", false}}, kBool, ""},
        ArgumentCase{"bool_text", {{"key", "true"}}, kBool, expected("a boolean")},
        ArgumentCase{"id", {{"key", 7}}, kId, ""},
        ArgumentCase{"id_integral_float", {{"key", 7.0}}, kId, ""},
        ArgumentCase{"id_largest_safe", {{"key", 9007199254740991ull}}, kId, ""},
        ArgumentCase{"id_above_safe",
                     {{"key", 9007199254740992ull}},
                     kId,
                     expected("an integer from 0 to 9007199254740991")},
        ArgumentCase{
            "id_negative", {{"key", -1}}, kId, expected("an integer from 0 to 9007199254740991")},
        ArgumentCase{
            "id_fraction", {{"key", 1.5}}, kId, expected("an integer from 0 to 9007199254740991")},
        ArgumentCase{
            "id_text", {{"key", "7"}}, kId, expected("an integer from 0 to 9007199254740991")},
        ArgumentCase{"integer_in_range", {{"key", 10}}, kSmall, ""},
        ArgumentCase{"integer_below", {{"key", 0}}, kSmall, expected("an integer from 1 to 10")},
        ArgumentCase{"integer_above", {{"key", 11}}, kSmall, expected("an integer from 1 to 10")},
        ArgumentCase{"number", {{"key", -2.5}}, kNumber, ""},
        ArgumentCase{"number_bool", {{"key", true}}, kNumber, expected("a number")},
        ArgumentCase{"strings", {{"key", {"a", "b"}}}, kStrings, ""},
        ArgumentCase{"strings_empty",
                     {{"key", Json::array()}},
                     kStrings,
                     expected("an array of 1 to 2 strings")},
        ArgumentCase{"strings_too_many",
                     {{"key", {"a", "b", "c"}}},
                     kStrings,
                     expected("an array of 1 to 2 strings")},
        ArgumentCase{
            "strings_mixed", {{"key", {"a", 1}}}, kStrings, expected("an array of 1 to 2 strings")},
        ArgumentCase{"bytes", {{"key", {0, 255, 7}}}, kBytes, ""},
        ArgumentCase{"bytes_empty", {{"key", Json::array()}}, kBytes, ""},
        ArgumentCase{"bytes_too_large",
                     {{"key", {256}}},
                     kBytes,
                     expected("an array of at most 3 integers from 0 to 255")},
        ArgumentCase{"bytes_too_many",
                     {{"key", {1, 2, 3, 4}}},
                     kBytes,
                     expected("an array of at most 3 integers from 0 to 255")},
        ArgumentCase{"bytes_text",
                     {{"key", "abc"}},
                     kBytes,
                     expected("an array of at most 3 integers from 0 to 255")},
        ArgumentCase{"point", {{"key", {{"x", 1}, {"y", 2.5}}}}, kPoint, ""},
        ArgumentCase{"point_missing_y",
                     {{"key", {{"x", 1}}}},
                     kPoint,
                     expected("an object {x: number, y: number}")},
        ArgumentCase{
            "point_array", {{"key", {1, 2}}}, kPoint, expected("an object {x: number, y: number}")},
        ArgumentCase{"optional_absent", Json::object(), kOptional, ""},
        ArgumentCase{"optional_null", {{"key", nullptr}}, kOptional, ""},
        ArgumentCase{"optional_wrong", {{"key", 3}}, kOptional, expected("a string")}),
    [](const auto& info) { return info.param.name; });

TEST(ArgumentValues, ReadBackWhatThePageSent) {
  const Json json{
      {"s", "text"}, {"b", true}, {"i", 42}, {"bytes", {1, 2, 255}}, {"p", {{"x", 3}, {"y", 4}}}};
  const Arguments args("c", json);
  EXPECT_EQ(args.string("s"), "text");
  EXPECT_TRUE(args.boolean("b"));
  EXPECT_EQ(args.id("i"), 42u);
  // The length is given because bytes are raw data that may hold a zero, where a plain C string
  // would end.
  EXPECT_EQ(args.bytes("bytes", 3), std::string("\x01\x02\xff", 3));
  // The page sent whole numbers, and a point still comes back as a pair of doubles.
  EXPECT_EQ(args.point("p"), std::make_pair(3.0, 4.0));
  // value and has do not throw for an absent name, unlike the readers for required arguments
  // above.
  EXPECT_TRUE(args.value("absent").is_null());
  EXPECT_FALSE(args.has("absent"));
  try {
    // fail throws and puts the command name in front of the text. The FAIL below is reached only
    // if it returns.
    args.fail("it broke");
    FAIL();
  } catch (const CommandError& error) {
    EXPECT_STREQ(error.what(), "c: it broke");
  }
}

}  // namespace
}  // namespace zemko::platform
