#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "launch/launch_arguments.h"

namespace zemko::launch {

// What the terminal of a prepared account is given: the base URL and the local key.
struct PreparedLaunch {
  AccountKind kind = AccountKind::local;
  Family family = Family::openai;
  std::string base_url;
  std::string local_key;
};

// How the terminal is started: fixed words for arguments, every value in the environment.
struct TerminalCommand {
  std::string program;                   // the terminal, looked up on PATH
  std::vector<std::string> arguments;    // `-e` and what the terminal runs
  std::vector<std::string> environment;  // NAME=VALUE
  std::string runs;                      // the tool's name, or the user's shell
};

// Replaces the terminal in tests; read from the host's own environment, never from the page.
inline constexpr const char* kTerminalCommandVariable = "ZEMKO_TERMINAL_COMMAND";

// No terminal to start ("no_terminal" in the message the page reads).
struct NoTerminal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Whether `name` is an executable file in one of the folders of `path` (a PATH value).
bool is_on_path(const std::string& name, const std::string& path);

// The terminal for `tool` on a prepared account, from the host's environment (NAME=VALUE
// entries): ZEMKO_TERMINAL_COMMAND, else `x-terminal-emulator` on PATH, else $TERMINAL. It runs
// the tool when it is on PATH, else the user's shell ($SHELL, else /bin/sh). The child's
// environment is the host's without ZEMKO_DEBUG_KEY, VOSTEK_* and QTWEBENGINE_*, with the base
// URL and the local key in the variables the account's family reads. Throws NoTerminal, and
// InvalidLaunchArgument for a tool that does not speak the account's API.
TerminalCommand terminal_command(const PreparedLaunch& launch, Tool tool,
                                 const std::vector<std::string>& host_environment);

}  // namespace zemko::launch
