#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/result.h"

namespace zemko::update {

enum class InstallMode { passive, quiet, basic_ui };

// "passive", "quiet" or "basicUi".
Result<InstallMode> parse_install_mode(std::string_view text);

// A program and its arguments, each argument one element: never passed through a shell.
struct InstallerCommand {
  std::string program;
  std::vector<std::string> args;

  bool operator==(const InstallerCommand&) const = default;
};

// What the installer needs besides the file: how visible it is, whether it starts the host again
// with the host's own arguments, and the configured extra arguments.
struct InstallOptions {
  InstallMode mode = InstallMode::passive;
  bool relaunch = true;
  std::vector<std::string> host_args;  // without the program path
  std::vector<std::string> extra_args;
};

InstallerCommand nsis_command(const std::string& installer_path, const InstallOptions& options);

// `system_root` is the value of SYSTEMROOT, when set.
InstallerCommand msi_command(const std::string& package_path, const InstallOptions& options,
                             const std::optional<std::string>& system_root);

// Installing a package needs root: through pkexec, or directly when already root.
InstallerCommand deb_command(const std::string& package_path, bool running_as_root);

// Quotes one argument so that the Windows command-line parser gives it back unchanged.
std::string quote_windows_arg(std::string_view arg);

// The text of a ShellExecuteW failure code (its return value, 32 or below).
std::string shell_execute_error_text(long code);

}  // namespace zemko::update
