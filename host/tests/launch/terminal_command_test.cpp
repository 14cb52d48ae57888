#include "launch/terminal_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "launch/terminal_spawn.h"

namespace zemko::launch {
namespace {

namespace fs = std::filesystem;

const std::string kKey = "zlk_" + std::string(64, 'e');

// A folder of executables standing for programs on PATH.
class ProgramFolder {
 public:
  ProgramFolder()
      : path_(fs::temp_directory_path() /
              ("zemko-launch-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
    fs::create_directories(path_);
  }
  ~ProgramFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  void add(const std::string& name, const std::string& script = "#!/bin/sh\n") {
    std::ofstream(path_ / name) << script;
    fs::permissions(path_ / name, fs::perms::owner_all);
  }
  std::string path() const { return path_.string(); }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

std::map<std::string, std::string> as_map(const std::vector<std::string>& environment) {
  std::map<std::string, std::string> variables;
  for (const auto& entry : environment) {
    const auto equals = entry.find('=');
    variables.emplace(entry.substr(0, equals), entry.substr(equals + 1));
  }
  return variables;
}

PreparedLaunch launch_of(AccountKind kind, Family family,
                         std::string base_url = "http://127.0.0.1:5317/accounts/7/openai/v1") {
  return {kind, family, std::move(base_url), kKey};
}

TEST(TerminalCommand, TheValuesGoInTheVariablesOfTheAccountsFamilyAndKind) {
  ProgramFolder programs;
  programs.add("x-terminal-emulator");
  const std::vector<std::string> host = {"PATH=" + programs.path(), "SHELL=/bin/bash",
                                         "ANTHROPIC_API_KEY=sk-ant-own", "OPENAI_API_KEY=sk-own"};
  struct Case {
    const char* name;
    AccountKind kind;
    Family family;
    std::map<std::string, std::string> set;
  };
  const std::string url = "http://127.0.0.1:5317/accounts/7/x";
  const Case cases[] = {
      {"SharedOpenAi",
       AccountKind::cloud_sync,
       Family::openai,
       {{"OPENAI_BASE_URL", url}, {"OPENAI_API_KEY", kKey}, {"ANTHROPIC_API_KEY", "sk-ant-own"}}},
      {"SharedAnthropic",
       AccountKind::cloud_sync,
       Family::anthropic,
       {{"ANTHROPIC_BASE_URL", url}, {"ANTHROPIC_AUTH_TOKEN", kKey}, {"OPENAI_API_KEY", "sk-own"}}},
      // The member's own key stays; the local key goes in the field that key does not use.
      {"OwnOpenAi",
       AccountKind::local,
       Family::openai,
       {{"OPENAI_BASE_URL", url}, {"ZEMKO_LOCAL_KEY", kKey}, {"OPENAI_API_KEY", "sk-own"}}},
      {"OwnAnthropic",
       AccountKind::local,
       Family::anthropic,
       {{"ANTHROPIC_BASE_URL", url},
        {"ANTHROPIC_AUTH_TOKEN", kKey},
        {"ANTHROPIC_API_KEY", "sk-ant-own"}}},
  };
  for (const auto& c : cases) {
    const auto command = terminal_command(launch_of(c.kind, c.family, url), Tool::shell, host);
    EXPECT_EQ(command.program, "x-terminal-emulator") << c.name;
    EXPECT_EQ(command.arguments, (std::vector<std::string>{"-e", "/bin/bash"})) << c.name;
    const auto variables = as_map(command.environment);
    for (const auto& [name, value] : c.set) {
      ASSERT_TRUE(variables.contains(name)) << c.name << " " << name;
      EXPECT_EQ(variables.at(name), value) << c.name << " " << name;
    }
    EXPECT_EQ(command.environment.size(),
              host.size() + 2 - (c.kind == AccountKind::cloud_sync && c.family == Family::openai))
        << c.name;
  }
}

TEST(TerminalCommand, TheToolRunsWhenOnThePathElseTheShell) {
  ProgramFolder programs;
  programs.add("x-terminal-emulator");
  programs.add("claude");
  const std::vector<std::string> host = {"PATH=/nowhere:" + programs.path(), "SHELL=/bin/zsh"};
  struct Case {
    const char* name;
    Family family;
    Tool tool;
    std::vector<std::string> environment;
    const char* runs;
  };
  const Case cases[] = {
      {"ToolOnPath", Family::anthropic, Tool::claude, host, "claude"},
      {"ToolMissing", Family::openai, Tool::codex, host, "/bin/zsh"},
      {"ShellAskedFor", Family::anthropic, Tool::shell, host, "/bin/zsh"},
      {"NoShellVariable", Family::openai, Tool::codex, {"PATH=" + programs.path()}, "/bin/sh"},
      {"EmptyShellVariable",
       Family::openai,
       Tool::shell,
       {"PATH=" + programs.path(), "SHELL="},
       "/bin/sh"},
  };
  for (const auto& c : cases) {
    const auto command =
        terminal_command(launch_of(AccountKind::cloud_sync, c.family), c.tool, c.environment);
    EXPECT_EQ(command.runs, c.runs) << c.name;
    EXPECT_EQ(command.arguments, (std::vector<std::string>{"-e", c.runs})) << c.name;
  }
}

TEST(TerminalCommand, TheTerminalIsTheStandInElseTheSystemsElseTerminal) {
  ProgramFolder with;
  with.add("x-terminal-emulator");
  ProgramFolder without;
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    const char* program;
  };
  const Case cases[] = {
      {"StandIn",
       {"PATH=" + with.path(), "ZEMKO_TERMINAL_COMMAND=/tmp/record-terminal", "TERMINAL=kitty"},
       "/tmp/record-terminal"},
      {"SystemTerminal", {"PATH=" + with.path(), "TERMINAL=kitty"}, "x-terminal-emulator"},
      {"EmptyStandIn", {"PATH=" + with.path(), "ZEMKO_TERMINAL_COMMAND="}, "x-terminal-emulator"},
      {"TerminalVariable", {"PATH=" + without.path(), "TERMINAL=kitty"}, "kitty"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        terminal_command(launch_of(AccountKind::local, Family::openai), Tool::shell, c.environment)
            .program,
        c.program)
        << c.name;

  const std::vector<std::vector<std::string>> none = {
      {"PATH=" + without.path()}, {"PATH=" + without.path(), "TERMINAL="}, {}};
  for (const auto& environment : none) {
    try {
      terminal_command(launch_of(AccountKind::local, Family::openai), Tool::shell, environment);
      ADD_FAILURE() << "a terminal was found";
    } catch (const NoTerminal& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with("no_terminal")) << error.what();
    }
  }
}

TEST(TerminalCommand, TheHostsSecretsAndEngineSettingsStayBehind) {
  const std::vector<std::string> host = {"ZEMKO_TERMINAL_COMMAND=/bin/true",
                                         "ZEMKO_DEBUG_KEY=5a3c",
                                         "VOSTEK_API_KEY=0011",
                                         "VOSTEK_PORTABLE=1",
                                         "QTWEBENGINE_CHROMIUM_FLAGS=--remote-debugging-port=9222",
                                         "QTWEBENGINE_REMOTE_DEBUGGING=9222",
                                         "HOME=/home/member",
                                         "ZEMKO_DEBUG_KEYS=kept",
                                         "OPENAI_BASE_URL=http://elsewhere",
                                         "OPENAI_API_KEY=sk-own"};
  const auto command =
      terminal_command(launch_of(AccountKind::cloud_sync, Family::openai), Tool::shell, host);
  const auto variables = as_map(command.environment);
  for (const char* dropped : {"ZEMKO_DEBUG_KEY", "VOSTEK_API_KEY", "VOSTEK_PORTABLE",
                              "QTWEBENGINE_CHROMIUM_FLAGS", "QTWEBENGINE_REMOTE_DEBUGGING"})
    EXPECT_FALSE(variables.contains(dropped)) << dropped;
  EXPECT_EQ(variables.at("HOME"), "/home/member");
  EXPECT_EQ(variables.at("ZEMKO_DEBUG_KEYS"), "kept");
  // The launch's values replace the member's, once each.
  EXPECT_EQ(variables.at("OPENAI_BASE_URL"), "http://127.0.0.1:5317/accounts/7/openai/v1");
  EXPECT_EQ(variables.at("OPENAI_API_KEY"), kKey);
  EXPECT_EQ(std::count_if(command.environment.begin(), command.environment.end(),
                          [](const std::string& e) { return e.starts_with("OPENAI_API_KEY="); }),
            1);
}

TEST(TerminalCommand, AValueWithShellCharactersStaysOneEnvironmentValue) {
  const std::string url = "http://127.0.0.1:5317/a;rm -rf ~ $(id) `id` 'q' \"d\" | & > x\nnext";
  const auto command =
      terminal_command(launch_of(AccountKind::cloud_sync, Family::anthropic, url), Tool::claude,
                       {"ZEMKO_TERMINAL_COMMAND=/bin/true", "PATH=/nowhere"});
  EXPECT_EQ(command.arguments, (std::vector<std::string>{"-e", "/bin/sh"}));
  EXPECT_EQ(as_map(command.environment).at("ANTHROPIC_BASE_URL"), url);
  EXPECT_EQ(std::count(command.environment.begin(), command.environment.end(),
                       "ANTHROPIC_BASE_URL=" + url),
            1);
}

TEST(TerminalCommand, AToolThatDoesNotSpeakTheAccountsApiIsRefused) {
  const std::vector<std::string> host = {"ZEMKO_TERMINAL_COMMAND=/bin/true"};
  EXPECT_THROW(terminal_command(launch_of(AccountKind::local, Family::openai), Tool::claude, host),
               InvalidLaunchArgument);
  EXPECT_THROW(
      terminal_command(launch_of(AccountKind::local, Family::anthropic), Tool::codex, host),
      InvalidLaunchArgument);
}

TEST(IsOnPath, ExecutableFilesOfThePathsFoldersOnly) {
  ProgramFolder programs;
  programs.add("tool");
  std::ofstream(fs::path(programs.path()) / "plain") << "text";
  fs::create_directories(fs::path(programs.path()) / "folder");
  EXPECT_TRUE(is_on_path("tool", "/nowhere::" + programs.path()));
  EXPECT_FALSE(is_on_path("tool", "/nowhere"));
  EXPECT_FALSE(is_on_path("tool", ""));
  EXPECT_FALSE(is_on_path("plain", programs.path()));
  EXPECT_FALSE(is_on_path("folder", programs.path()));
  EXPECT_FALSE(
      is_on_path("../" + fs::path(programs.path()).filename().string() + "/tool", programs.path()));
}

std::string read_text(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return condition();
}

TEST(StartTerminal, TheTerminalGetsItsWordsAndEnvironmentAndIsReaped) {
  ProgramFolder programs;
  const auto record = fs::path(programs.path()) / "record";
  programs.add("terminal", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" \"$ZEMKO_TEST_VALUE\" > '" +
                               record.string() + ".part'\necho $$ >> '" + record.string() +
                               ".part'\nmv '" + record.string() + ".part' '" + record.string() +
                               "'\n");
  const TerminalCommand command{fs::path(programs.path()) / "terminal",
                                {"-e", "codex"},
                                {"ZEMKO_TEST_VALUE=a b;$(c)"},
                                "codex"};
  start_terminal(command);
  ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
  std::istringstream lines(read_text(record));
  std::vector<std::string> seen;
  for (std::string line; std::getline(lines, line);) seen.push_back(line);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], "2");
  EXPECT_EQ(seen[1], "-e");
  EXPECT_EQ(seen[2], "codex");
  EXPECT_EQ(seen[3], "a b;$(c)");
  const std::string pid = seen[4];
  // Reaped once it ended: no zombie stays in the process table.
  EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + pid); })) << pid;
}

TEST(StartTerminal, ATerminalThatCannotStartIsNoTerminal) {
  const TerminalCommand command{"/nowhere/terminal", {"-e", "codex"}, {}, "codex"};
  try {
    start_terminal(command);
    ADD_FAILURE() << "started";
  } catch (const NoTerminal& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("no_terminal: /nowhere/terminal"))
        << error.what();
  }
}

}  // namespace
}  // namespace zemko::launch
