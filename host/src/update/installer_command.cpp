/*
 * Builds the program and argument list for each installer form without starting anything. The
 * builders return arguments unquoted, as a list, which suits a direct spawn; Windows takes a
 * single command line, for which quote_windows_arg prepares each argument. Everything that depends
 * on the system, such as the system root or root rights, comes in as a parameter, so the results
 * depend on the inputs alone.
 */
#include "update/installer_command.h"

namespace zemko::update {
namespace {

void append(std::vector<std::string>& into, const std::vector<std::string>& more) {
  into.insert(into.end(), more.begin(), more.end());
}

std::string join_quoted(const std::vector<std::string>& args) {
  std::string joined;
  // An empty argument is quoted as two quote marks, so `joined` is empty only before the first
  // argument and no separator is lost.
  for (const auto& arg : args) joined += (joined.empty() ? "" : " ") + quote_windows_arg(arg);
  return joined;
}

}  // namespace

// Matches exactly, including case: `basicUi` is accepted, `basicui` is a failure.
Result<InstallMode> parse_install_mode(std::string_view text) {
  if (text == "passive") return InstallMode::passive;
  if (text == "quiet") return InstallMode::quiet;
  if (text == "basicUi") return InstallMode::basic_ui;
  return Failure{"unknown install mode `" + std::string(text) + "`"};
}

// The installer is itself the program, so the list holds only switches. Passive mode with relaunch
// and the host argument `--x` gives `/P /UPDATE /R /ARGS --x`; the basic interface has no mode
// switch.
InstallerCommand nsis_command(const std::string& installer_path, const InstallOptions& options) {
  InstallerCommand command{installer_path, {}};
  if (options.mode == InstallMode::passive) command.args.push_back("/P");
  if (options.mode == InstallMode::quiet) command.args.push_back("/S");
  command.args.push_back("/UPDATE");
  if (options.relaunch) {
    // With the basic interface the user finishes the installer and starts the program again.
    if (options.mode != InstallMode::basic_ui) command.args.push_back("/R");
    command.args.push_back("/ARGS");
    append(command.args, options.host_args);
  }
  append(command.args, options.extra_args);
  return command;
}

InstallerCommand msi_command(const std::string& package_path, const InstallOptions& options,
                             const std::optional<std::string>& system_root) {
  // With a system root of `C:\Windows` the program is `C:\Windows\System32\msiexec.exe`; without
  // one, the bare name is left to the system's search.
  InstallerCommand command{system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe",
                           {"/i", package_path}};
  switch (options.mode) {
    case InstallMode::passive:
      command.args.push_back("/passive");
      break;
    case InstallMode::quiet:
      command.args.push_back("/quiet");
      break;
    case InstallMode::basic_ui:
      command.args.push_back("/qb+");
      break;
  }
  command.args.push_back("/promptrestart");
  append(command.args, options.extra_args);
  if (options.relaunch) {
    command.args.push_back("AUTOLAUNCHAPP=True");
    command.args.push_back("LAUNCHAPPARGS=\"" + join_quoted(options.host_args) + "\"");
  }
  return command;
}

InstallerCommand deb_command(const std::string& package_path, bool running_as_root) {
  if (running_as_root) return {"dpkg", {"-i", package_path}};
  // dpkg needs root to install; pkexec asks for authorisation and then runs the rest of the list
  // as root.
  return {"pkexec", {"dpkg", "-i", package_path}};
}

std::string quote_windows_arg(std::string_view arg) {
  // An empty argument must still be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(arg);
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      // Held back until the next character shows whether they stand before a quote. `a\b` keeps
      // its single backslash, while `a\"b` gets three before the quote: two for the backslash, one
      // for the quote.
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: double them there, and escape the quote.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // The closing quote follows, so trailing backslashes are doubled: `C:\a b\` becomes `"C:\a
  // b\\"`. Otherwise the last one would escape that quote.
  quoted.append(backslashes * 2, '\\');
  return quoted + '"';
}

// Expects a ShellExecuteW result of at most 32. Codes without their own text keep their number, so
// 2 gives "ShellExecuteW failed with code 2".
std::string shell_execute_error_text(long code) {
  switch (code) {
    case 0:
    case 8:  // SE_ERR_OOM
      return "the system is out of memory or resources";
    case 26:  // SE_ERR_SHARE
      return "a sharing violation occurred";
    case 31:  // SE_ERR_NOASSOC
      return "no application is associated with the installer";
    case 28:  // SE_ERR_DDETIMEOUT
    case 29:  // SE_ERR_DDEFAIL
    case 30:  // SE_ERR_DDEBUSY
      return "the DDE transaction failed";
    case 32:  // SE_ERR_DLLNOTFOUND
      return "the specified DLL was not found";
    default:
      return "ShellExecuteW failed with code " + std::to_string(code);
  }
}

}  // namespace zemko::update
