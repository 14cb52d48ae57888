/*
 * Tests the start-up decision about the debug port, mostly through tables. decide_remote_debugging
 * takes the arguments, the environment and the expected key as plain values, so key lookup and
 * environment changes are checked without touching the process. The cleaning of browser flags, the
 * filter for Qt's arguments, the log lines and the key comparison have tests of their own. The
 * last test alone calls take_remote_debugging_decision, which works on the real process
 * environment and writes to standard error, so it sets up and clears variables itself.
 */
#include "cdp_server/remote_debugging.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "build_settings.h"

namespace zemko::cdp {
namespace {

// Handed in as the expected key. It has 32 characters because debug_key_matches refuses any other
// length, even for equal texts.
constexpr std::string_view kCode = "0123456789abcdef0123456789abcdef";
// Reported when the search finds no key at all; kWrongKey means that a key was found and compared.
// The rows use the difference to show where the search stopped.
constexpr std::string_view kNoKey = "未提供 debug key";
constexpr std::string_view kWrongKey = "debug key 不匹配";

struct DecisionCase {
  std::string name;
  std::vector<std::string> args;  // after the program path
  // Without a value the variable is left out of the environment, which is not the same input as a
  // variable holding only blanks, though both end in kNoKey.
  std::optional<std::string> variable;
  bool on;
  std::string_view reason;
};

// Gives a std::string because the rows join it to switch names and blanks with +, which a
// string_view does not offer.
std::string code() { return std::string(kCode); }

class DecisionTable : public testing::TestWithParam<DecisionCase> {};

TEST_P(DecisionTable, FindsTheKeyAndCompares) {
  const DecisionCase& c = GetParam();
  // Element 0 stands for the program path, which the key search passes over, so the row's own
  // arguments start at element 1.
  std::vector<std::string> args{"/usr/bin/zemko-client"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  Environment env;
  if (c.variable) env.emplace(kDebugKeyVariable, *c.variable);

  const RemoteDebuggingDecision decision = decide_remote_debugging(args, env, kCode);

  EXPECT_EQ(decision.on, c.on);
  EXPECT_EQ(decision.reason, c.reason);
}

// The command line goes first and the variable is read only if it yields no key, so a wrong key
// there is refused even when the variable holds the right code. An empty next argument counts as a
// key, but an equals form with nothing after it is skipped and the search goes on. Only the
// variable is trimmed: the code plus one blank on the command line is 33 characters long and
// fails. A variable that is not valid UTF-8 counts as no key.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecisionTable,
    testing::Values(
        DecisionCase{"TwoArguments", {"--zemko-debug-key", code()}, {}, true, ""},
        DecisionCase{"EqualsForm", {"--zemko-debug-key=" + code()}, {}, true, ""},
        DecisionCase{"SwitchLastUsesVariable", {"--zemko-debug-key"}, code(), true, ""},
        DecisionCase{"WrongCommandLineKeyIgnoresVariable",
                     {"--zemko-debug-key", "0123456789abcdef0123456789abcdee"},
                     code(),
                     false,
                     kWrongKey},
        DecisionCase{
            "EmptyNextArgumentIsTheKey", {"--zemko-debug-key", ""}, code(), false, kWrongKey},
        DecisionCase{"VariableSurroundedByBlanks", {}, "  " + code() + "\t ", true, ""},
        DecisionCase{"VariableWithTrailingLineBreak", {}, code() + "\n", true, ""},
        DecisionCase{"VariableWithIdeographicSpace", {}, "\u3000" + code() + "\u3000", true, ""},
        DecisionCase{"CommandLineKeyIsNotTrimmed",
                     {"--zemko-debug-key", code() + " "},
                     {},
                     false,
                     kWrongKey},
        DecisionCase{"EmptyEqualsFormSkipped",
                     {"--zemko-debug-key=", "--other", "--zemko-debug-key=" + code()},
                     {},
                     true,
                     ""},
        DecisionCase{
            "LongerSwitchNameSkipped", {"--zemko-debug-keys=" + code()}, {}, false, kNoKey},
        DecisionCase{"ProgramPathIsNotAnArgument", {}, {}, false, kNoKey},
        DecisionCase{
            "ThirtyOneCharacters", {"--zemko-debug-key=" + code().substr(1)}, {}, false, kWrongKey},
        DecisionCase{
            "ThirtyThreeCharacters", {"--zemko-debug-key=" + code() + "0"}, {}, false, kWrongKey},
        DecisionCase{"NoKeyAnywhere", {"--zemko-debug-key="}, {}, false, kNoKey},
        DecisionCase{"BlankVariable", {}, " \r\n ", false, kNoKey},
        DecisionCase{"VariableNotValidUnicode", {}, code() + "\xff", false, kNoKey},
        DecisionCase{"UppercaseIsAnotherKey",
                     {"--zemko-debug-key=0123456789ABCDEF0123456789ABCDEF"},
                     {},
                     false,
                     kWrongKey}),
    [](const testing::TestParamInfo<DecisionCase>& info) { return info.param.name; });

TEST(DecisionTableProgramPath, SwitchAsProgramPathIsIgnored) {
  // The right key sits in element 0, where the table's fixture always puts a program path, so this
  // case needs a test outside the table.
  const std::vector<std::string> args{"--zemko-debug-key=" + code()};
  EXPECT_FALSE(decide_remote_debugging(args, {}, kCode).on);
}

// One value is cleaned in two ways, because the two variables are split by different rules. An
// expected result without a value means that no switch is left and the variable has to go, not
// that it becomes empty.
struct CleaningCase {
  std::string name;
  std::string value;
  std::optional<std::string> browser_arguments;  // WebView2's variable
  std::optional<std::string> chromium_flags;     // Qt WebEngine's variable
};

class CleaningTable : public testing::TestWithParam<CleaningCase> {};

TEST_P(CleaningTable, DropsRemoteDebuggingSwitches) {
  const CleaningCase& c = GetParam();
  EXPECT_EQ(clean_browser_arguments(c.value), c.browser_arguments);
  EXPECT_EQ(clean_chromium_flags(c.value), c.chromium_flags);
}

// The WebView2 form splits at Unicode white space and joins with single spaces, so U+3000
// separates two switches there. The Qt form keeps U+3000 inside a switch and leaves the blanks
// between kept switches as they were, but it looks inside quotes and also drops switches with a
// single dash. Names match by prefix, so --remote-debugging-portal is dropped by both. The quoted
// user agent survives the WebView2 split because its two halves are joined again with the one
// space they had.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleaningTable,
    testing::Values(
        CleaningCase{"OtherPortAndUnrelatedSwitch", "--remote-debugging-port=9333 --disable-gpu",
                     "--disable-gpu", "--disable-gpu"},
        CleaningCase{
            "OnlyRemoteDebuggingSwitches",
            "--remote-debugging-port=9222 --remote-allow-origins=* --remote-debugging-pipe",
            std::nullopt, std::nullopt},
        CleaningCase{"PrefixMatch", "--remote-debugging-portal --a", "--a", "--a"},
        CleaningCase{"WhiteSpaceRunsBecomeOneSpace", "  --a \t\n --b  ", "--a --b", "--a \t\n --b"},
        CleaningCase{"UnicodeWhiteSpaceSeparates", "--a\u3000--remote-debugging-port=1", "--a",
                     "--a\u3000--remote-debugging-port=1"},
        CleaningCase{"EmptyValue", "", std::nullopt, std::nullopt},
        CleaningCase{"SingleDashReachesChromiumOnly", "-remote-debugging-port=9222 --a",
                     "-remote-debugging-port=9222 --a", "--a"},
        CleaningCase{"QuotedSwitchReachesQtOnly", "\"--remote-debugging-port=9222\" --a",
                     "\"--remote-debugging-port=9222\" --a", "--a"},
        CleaningCase{"QuotedSpacesKeptForQt", "\"--user-agent=a b\" --remote-debugging-pipe",
                     "\"--user-agent=a b\"", "\"--user-agent=a b\""}),
    [](const testing::TestParamInfo<CleaningCase>& info) { return info.param.name; });

struct EnvironmentCase {
  std::string name;
  std::vector<std::string> args;
  Environment env;
  // Holds only the variables that must change, with no value for one to be removed. The lists are
  // compared as vectors, so their order counts as well.
  std::vector<EnvironmentChange> changes;
};

class EnvironmentTable : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(EnvironmentTable, CleansTheVariablesWhetherOnOrOff) {
  const EnvironmentCase& c = GetParam();
  std::vector<std::string> args{"zemko-client"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // Looks at the changes alone, whatever the decision was. SwitchOn and SwitchOff start from the
  // same variable and expect the same change, so a correct key does not spare it from cleaning.
  EXPECT_EQ(decide_remote_debugging(args, c.env, kCode).environment, c.changes);
}

const std::string kWebView2(kWebView2ArgumentsVariable);
const std::string kQtFlags(kQtChromiumFlagsVariable);
const std::string kQtRemote(kQtRemoteDebuggingVariable);

// QtWaysClosed shows two treatments: the Qt debugging variable is removed whole, while the flags
// variable loses just its port switch and keeps --enable-logging.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvironmentTable,
    testing::Values(EnvironmentCase{"SwitchOn",
                                    {"--zemko-debug-key=" + code()},
                                    {{kWebView2, "--remote-debugging-port=9333 --disable-gpu"}},
                                    {{kWebView2, "--disable-gpu"}}},
                    EnvironmentCase{"SwitchOff",
                                    {},
                                    {{kWebView2, "--remote-debugging-port=9333 --disable-gpu"}},
                                    {{kWebView2, "--disable-gpu"}}},
                    EnvironmentCase{"OnlyRemoteSwitchesRemoved",
                                    {"--zemko-debug-key=" + code()},
                                    {{kWebView2, "--remote-debugging-port=9222"}},
                                    {{kWebView2, std::nullopt}}},
                    EnvironmentCase{"QtWaysClosed",
                                    {},
                                    {{kQtRemote, "9222"},
                                     {kQtFlags, "--remote-debugging-port=9222 --enable-logging"}},
                                    {{kQtRemote, std::nullopt}, {kQtFlags, "--enable-logging"}}},
                    EnvironmentCase{"WebView2NotValidUnicodeLeftAlone",
                                    {},
                                    {{kWebView2, "--remote-debugging-port=9222 \xff"}},
                                    {}},
                    EnvironmentCase{"NothingSet", {}, {}, {}}),
    [](const testing::TestParamInfo<EnvironmentCase>& info) { return info.param.name; });

// The two refusals differ only in the reason placed before a shared ending, so a new reason has to
// read well in front of it. The line for an open port does not use the reason.
TEST(DecisionLine, ReportsTheOutcome) {
  EXPECT_EQ(decision_line({.on = false, .reason = kNoKey, .environment = {}}),
            "[remote-debug] 未提供 debug key，调试端口保持关闭");
  EXPECT_EQ(decision_line({.on = false, .reason = kWrongKey, .environment = {}}),
            "[remote-debug] debug key 不匹配，调试端口保持关闭");
  EXPECT_EQ(decision_line({.on = true, .reason = {}, .environment = {}}),
            "[remote-debug] 调试模式已开启：WebView2 原生 CDP，发现端点 "
            "http://127.0.0.1:9222/json/version（页面 ws 地址经 /json/list 获取）");
}

TEST(RemoteDebuggingArguments, PutTheEngineOnItsPrivatePortForTheDebugPortsOrigins) {
  // 40123 appears only as the engine's own port, while the allowed origins name the debug port
  // 9222. They are the same two origins that the origin policy serves, so a change to either list
  // needs the other checked.
  EXPECT_EQ(remote_debugging_arguments(40123),
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            "--autoplay-policy=no-user-gesture-required --remote-debugging-port=40123 "
            "--remote-allow-origins=http://127.0.0.1:9222,http://localhost:9222");
}

TEST(DebugKeyMatches, NeedsTheWholeCodeOfThirtyTwoBytes) {
  EXPECT_TRUE(debug_key_matches(kCode, kCode));
  // kCode ends in f, so this key has the right length and differs in its last character only.
  EXPECT_FALSE(debug_key_matches(std::string(kCode.substr(0, 31)) + "e", kCode));
  // Equal texts are not enough: with 0 or 5 bytes on both sides the answer is still no, so an
  // empty expected code cannot be matched by an empty key.
  EXPECT_FALSE(debug_key_matches("", ""));
  EXPECT_FALSE(debug_key_matches("short", "short"));
}

TEST(DebugKeyMatches, TheBuiltInCodeMatchesOnlyItselfCharacterForCharacter) {
  const std::string built_in(build_settings::kDebugAccessCode);
  // Stops the test here if the length is wrong, since each later check depends on a code of 32
  // bytes.
  ASSERT_EQ(built_in.size(), 32u);
  EXPECT_TRUE(debug_key_matches(std::string(built_in), built_in));
  // A key that differs in any one position, by as little as one bit, is refused.
  for (std::size_t position = 0; position < built_in.size(); ++position) {
    // A fresh copy in each round keeps the earlier positions intact, so exactly one character
    // differs.
    std::string key = built_in;
    // Flips the lowest bit, which always gives a different character: 0 (0x30) becomes 1 (0x31),
    // for example.
    key[position] = static_cast<char>(key[position] ^ 1);
    EXPECT_FALSE(debug_key_matches(key, built_in)) << "position " << position;
  }
}

struct QtArgumentsCase {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> kept;
};

class QtArgumentsTable : public testing::TestWithParam<QtArgumentsCase> {};

TEST_P(QtArgumentsTable, KeepsDebugPortSwitchesAwayFromQt) {
  EXPECT_EQ(arguments_for_qt(GetParam().args), GetParam().kept);
}

// A switch given without an equals sign takes the next argument with it, so 9222 and * vanish too,
// while -platform keeps its value. --webEngineArgs, in any letter case, removes itself and all
// that follows, even the unrelated --b; what stands before it stays. The program name is kept in
// each row.
INSTANTIATE_TEST_SUITE_P(
    Cases, QtArgumentsTable,
    testing::Values(QtArgumentsCase{"TwoArgumentForm",
                                    {"zemko-client", "--remote-debugging-port", "9222", "--x"},
                                    {"zemko-client", "--x"}},
                    QtArgumentsCase{"EqualsFormAndOrigins",
                                    {"zemko-client", "--remote-debugging-port=9222",
                                     "--remote-allow-origins=*", "-remote-debugging-pipe",
                                     "-platform", "offscreen", "--remote-allow-origins", "*"},
                                    {"zemko-client", "-platform", "offscreen"}},
                    QtArgumentsCase{"WebEngineArgsAndTheRest",
                                    {"zemko-client", "--a", "--webEngineArgs",
                                     "--remote-debugging-port=9222", "--b"},
                                    {"zemko-client", "--a"}},
                    QtArgumentsCase{"WebEngineArgsInAnyCase",
                                    {"zemko-client", "--WEBENGINEARGS", "--b"},
                                    {"zemko-client"}},
                    QtArgumentsCase{"OtherArgumentsUnchanged",
                                    {"zemko-client", "--zemko-debug-key", "k", "--lang=en"},
                                    {"zemko-client", "--zemko-debug-key", "k", "--lang=en"}}),
    [](const testing::TestParamInfo<QtArgumentsCase>& info) { return info.param.name; });

// The whole decision on this process: a wrong key leaves the port closed, still cleans the
// environment and explains itself on standard error.
TEST(TakeRemoteDebuggingDecision, OffCleansTheProcessEnvironmentAndLogsTheRefusal) {
  ::setenv("ZEMKO_DEBUG_KEY", "not-the-key", 1);
  ::setenv("QTWEBENGINE_REMOTE_DEBUGGING", "9222", 1);
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--remote-debugging-port=9222", 1);
  ::setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--remote-debugging-port=9222 --a", 1);
  // Capturing starts right before the call, so the comparison below covers everything the decision
  // writes, including the line break at its end.
  testing::internal::CaptureStderr();

  // The only argument is the program name, so the key comes from the variable set above, and the
  // refusal is the one for a wrong key, not for a missing one.
  const RemoteDebugging debugging = take_remote_debugging_decision({"zemko-client"});

  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[remote-debug] debug key 不匹配，调试端口保持关闭\n");
  EXPECT_FALSE(debugging.browser_arguments);
  EXPECT_FALSE(debugging.proxy);
  // A null result means that the variable was removed; one set to an empty text would give a
  // non-null pointer.
  EXPECT_EQ(std::getenv("QTWEBENGINE_REMOTE_DEBUGGING"), nullptr);
  EXPECT_EQ(std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"), nullptr);
  // One switch remains here, so the variable stays set and the test has to clear it afterwards,
  // unlike the two Qt variables.
  EXPECT_STREQ(std::getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), "--a");
  ::unsetenv("ZEMKO_DEBUG_KEY");
  ::unsetenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
}

}  // namespace
}  // namespace zemko::cdp
