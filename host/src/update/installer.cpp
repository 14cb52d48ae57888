/*
 * Puts an installer on disk and runs it. install_from_private_directory creates a fresh temporary
 * directory, writes the file, has installer_command_for choose the command line and hands that to
 * the runner, stopping at the first step that fails. The platforms differ in how they end: Linux
 * waits for the installer and then deletes the directory, while a successful start on Windows
 * exits this process and leaves the directory in place.
 */
#include "update/installer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <shellapi.h>
#include <windows.h>

#include <fstream>
#include <random>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "update/child_spawn.h"
#endif

namespace zemko::update {
namespace {

#ifdef _WIN32
// Converts UTF-8 to UTF-16 in two calls: the first only measures, the second fills. The length is
// passed explicitly, so no terminator is counted, and empty text gives an empty result.
std::wstring widen(const std::string& text) {
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(length, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::optional<std::filesystem::path> make_private_directory() {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto path =
        std::filesystem::temp_directory_path() / ("zemko-update-" + std::to_string(random()));
    // Creation fails if the name exists, so a returned directory is always new. A collision draws
    // another number, up to 16 times.
    if (CreateDirectoryW(path.c_str(), nullptr)) return path;
  }
  return std::nullopt;
}

// The installer outlives this process, so its directory stays.
void remove_private_directory(const std::filesystem::path&) {}
#else
std::optional<std::filesystem::path> make_private_directory() {
  std::error_code error;
  std::string pattern =
      (std::filesystem::temp_directory_path(error) / "zemko-update-XXXXXX").string();
  // mkdtemp replaces the six X characters in place and creates the directory with access for this
  // user only, so `pattern` holds the real path afterwards.
  if (error || !mkdtemp(pattern.data())) return std::nullopt;
  return std::filesystem::path(pattern);
}

void remove_private_directory(const std::filesystem::path& directory) {
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}
#endif

#ifdef _WIN32
bool running_as_root() { return false; }

Status write_new_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the last bytes, so the check comes after it and covers open, write and flush
  // errors together.
  out.close();
  if (!out) return Failure{"failed to write the installer to " + path.string()};
  return success();
}
#else
// Decides whether dpkg is run directly or through pkexec.
bool running_as_root() { return geteuid() == 0; }

// Reads errno, so it must be called before any other call that can change it.
Failure write_failure() {
  return Failure{"failed to write the installer: " + std::string(std::strerror(errno))};
}

// Created fresh and private: nobody else can have placed or opened it.
Status write_new_file(const std::filesystem::path& path, const std::string& bytes) {
  // O_EXCL makes the open fail if the name already exists, and 0600 keeps other users out.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return write_failure();
  for (std::size_t written = 0; written < bytes.size();) {
    const auto count = write(fd, bytes.data() + written, bytes.size() - written);
    // A signal arrived before anything was written; the same bytes are tried again.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // The message is built before close(), which could overwrite errno.
      auto failure = write_failure();
      close(fd);
      return failure;
    }
    // write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
    // remaining 6.
    written += static_cast<std::size_t>(count);
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (close(fd) != 0) return write_failure();
  return success();
}
#endif

}  // namespace

InstallerCommand installer_command_for(FileForm form, const std::string& installer_path,
                                       const InstallOptions& options) {
  if (form == FileForm::deb) return deb_command(installer_path, running_as_root());
  if (form == FileForm::msi) {
    const char* system_root = std::getenv("SYSTEMROOT");
    return msi_command(installer_path, options,
                       system_root ? std::optional<std::string>(system_root) : std::nullopt);
  }
  // Every form other than deb and msi ends up here, so the form must already be that of a runnable
  // installer.
  return nsis_command(installer_path, options);
}

Status install_from_private_directory(const InstallerFile& installer, const InstallOptions& options,
                                      const InstallerRunner& runner) {
  auto directory = make_private_directory();
  if (!directory) return Failure{"failed to create temporary directory"};
  const auto path = *directory / installer.file_name;
  Status result = write_new_file(path, installer.bytes);
  // A failed write skips the runner, and the directory is removed in either case.
  if (result.ok()) result = runner(installer_command_for(installer.form, path.string(), options));
  remove_private_directory(*directory);
  return result;
}

#ifdef _WIN32
Status run_installer_process(const InstallerCommand& command) {
  std::string parameters;
  for (const auto& arg : command.args)
    parameters += (parameters.empty() ? "" : " ") + quote_windows_arg(arg);
  const auto result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", widen(command.program).c_str(),
                                              widen(parameters).c_str(), nullptr, SW_SHOW));
  // ShellExecuteW returns a value above 32 on success; anything up to 32 is an error code.
  if (result <= 32) return Failure{shell_execute_error_text(static_cast<long>(result))};
  // Does not return to the caller: static objects are destroyed, but locals further up the stack
  // are not.
  std::exit(0);
}
#else
Status run_installer_process(const InstallerCommand& command) {
  const Spawned spawned = spawn_with_standard_streams(command.program, command.args);
  if (spawned.error != 0) {
    return Failure{"failed to start " + command.program + ": " + std::strerror(spawned.error)};
  }
  int status = 0;
  // A signal can interrupt the wait while the installer is still running, so the wait is repeated.
  while (waitpid(spawned.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return success();
  if (WIFEXITED(status)) {
    return Failure{"the installer " + command.program + " exited with status " +
                   std::to_string(WEXITSTATUS(status))};
  }
  return Failure{"the installer " + command.program + " was ended by a signal"};
}
#endif

}  // namespace zemko::update
