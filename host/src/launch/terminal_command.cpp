/*
 * Works out which terminal to start, what it runs and the environment it gets, without starting
 * anything. terminal_command first checks the tool against the account's family, then picks the
 * terminal and the program from the host's variables, and last builds the child's environment.
 * Those variables come in as NAME=VALUE entries, so PATH and SHELL are the ones passed in and not
 * read from the process. The base URL and key go into the environment and not into the arguments.
 */
#include "launch/terminal_command.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace zemko::launch {
namespace {

using Variables = std::vector<std::pair<std::string, std::string>>;

// The first matching entry wins. A variable set to nothing gives an empty string, an absent one
// nullopt.
std::optional<std::string> value_of(const std::vector<std::string>& environment,
                                    std::string_view name) {
  for (const auto& entry : environment) {
    // The `=` must follow the name directly, so asking for PATH does not find `PATHEXT=x`; the
    // size test keeps that index inside the entry.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

std::string non_empty_or(const std::optional<std::string>& value, std::string fallback) {
  return value && !value->empty() ? *value : std::move(fallback);
}

// Secrets of the host and settings of its web engine, which a tool has no use for.
bool is_dropped(std::string_view name) {
  return name == "ZEMKO_DEBUG_KEY" || name.starts_with("VOSTEK_") ||
         name.starts_with("QTWEBENGINE_");
}

// The variables a tool of the account's family reads its base URL and key from. For a LOCAL
// account the tool's own key stays where the member keeps it, and the local key goes in the
// field that key does not use.
Variables launch_variables(const PreparedLaunch& launch) {
  // Both kinds of account get the same two variables here, and an ANTHROPIC_API_KEY of the host is
  // passed on untouched.
  if (launch.family == Family::anthropic)
    return {{"ANTHROPIC_BASE_URL", launch.base_url}, {"ANTHROPIC_AUTH_TOKEN", launch.local_key}};
  if (launch.kind == AccountKind::cloud_sync)
    return {{"OPENAI_BASE_URL", launch.base_url}, {"OPENAI_API_KEY", launch.local_key}};
  // OPENAI_API_KEY stays the member's own; a tool's header setting sends this as `x-api-key`.
  return {{"OPENAI_BASE_URL", launch.base_url}, {"ZEMKO_LOCAL_KEY", launch.local_key}};
}

std::vector<std::string> child_environment(const std::vector<std::string>& host,
                                           const Variables& set) {
  std::vector<std::string> environment;
  for (const auto& entry : host) {
    // An entry without `=` counts as a name as a whole, since substr then takes everything.
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    // The host's own value is left out before the new one is added below; otherwise the name would
    // be there twice and which one a tool reads would depend on the tool.
    const bool replaced = std::any_of(set.begin(), set.end(),
                                      [&](const auto& variable) { return variable.first == name; });
    if (!replaced && !is_dropped(name)) environment.push_back(entry);
  }
  for (const auto& [name, value] : set) environment.push_back(name + "=" + value);
  return environment;
}

std::string terminal_program(const std::vector<std::string>& host, const std::string& path) {
  if (auto stand_in = value_of(host, kTerminalCommandVariable); stand_in && !stand_in->empty())
    return *stand_in;
  if (is_on_path("x-terminal-emulator", path)) return "x-terminal-emulator";
  if (auto terminal = value_of(host, "TERMINAL"); terminal && !terminal->empty()) return *terminal;
  throw NoTerminal("no_terminal: neither x-terminal-emulator nor $TERMINAL is there");
}

// A shell goes with either family, because it speaks no API itself.
void check_tool_speaks(Tool tool, Family family) {
  const bool speaks = tool == Tool::shell ||
                      (tool == Tool::claude && family == Family::anthropic) ||
                      (tool == Tool::codex && family == Family::openai);
  if (!speaks)
    throw InvalidLaunchArgument(std::string("invalid args `tool`: ") + tool_name(tool) +
                                " does not speak the " + family_name(family) + " API");
}

}  // namespace

bool is_on_path(const std::string& name, const std::string& path) {
  // A name with a slash would be a path of its own and not a search on PATH.
  if (name.empty() || name.find('/') != std::string::npos) return false;
  std::string_view rest = path;
  // Takes one folder per round: `/usr/bin::/bin` gives `/usr/bin`, an empty part that is skipped,
  // and `/bin`. The last part has no colon after it, so the end is tested after the folder has
  // been tried.
  while (true) {
    const auto colon = rest.find(':');
    const std::string folder(rest.substr(0, colon));
    if (!folder.empty()) {
      const auto candidate = std::filesystem::path(folder) / name;
      // With an error code, a folder that is missing or cannot be read counts as "not here" and
      // does not throw.
      std::error_code ignored;
      if (std::filesystem::is_regular_file(candidate, ignored) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return true;
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

TerminalCommand terminal_command(const PreparedLaunch& launch, Tool tool,
                                 const std::vector<std::string>& host_environment) {
  check_tool_speaks(tool, launch.family);
  const std::string path = value_of(host_environment, "PATH").value_or("");
  TerminalCommand command;
  command.program = terminal_program(host_environment, path);
  const std::string shell = non_empty_or(value_of(host_environment, "SHELL"), "/bin/sh");
  // Empty for a plain shell, which sends the choice below to the user's shell.
  const std::string tool_program = tool == Tool::shell ? "" : tool_name(tool);
  // A tool that is not on PATH is no error: with codex missing and SHELL unset, `/bin/sh` runs
  // with the same variables, and `runs` tells the caller so.
  command.runs = !tool_program.empty() && is_on_path(tool_program, path) ? tool_program : shell;
  command.arguments = {"-e", command.runs};
  command.environment = child_environment(host_environment, launch_variables(launch));
  return command;
}

}  // namespace zemko::launch
