#pragma once

#include <filesystem>
#include <functional>

#include "update/file_form.h"
#include "update/installer_command.h"
#include "update/result.h"

namespace zemko::update {

// Starts an installer command. On Linux it returns when the installer has finished; on Windows a
// started installer ends this process, so it returns only with the launch error.
using InstallerRunner = std::function<Status(const InstallerCommand&)>;

Status run_installer_process(const InstallerCommand& command);

// The command that installs `installer_path` of the given form on this system.
InstallerCommand installer_command_for(FileForm form, const std::string& installer_path,
                                       const InstallOptions& options);

// Writes the verified installer into a new directory that only this user can read, runs it, and
// removes the directory when the runner returns.
Status install_from_private_directory(const InstallerFile& installer, const InstallOptions& options,
                                      const InstallerRunner& runner);

}  // namespace zemko::update
