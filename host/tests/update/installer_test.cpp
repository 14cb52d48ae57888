/*
 * Exercises the install step with real files and processes. The package goes into a private
 * temporary directory, the runner callback gets a command whose last argument is the package path,
 * and the directory is gone once the call returns. The other tests drive run_installer_process
 * with small system tools to pin its error texts, descriptor handling and argument passing; they
 * need a shell and /proc.
 */
#include "update/installer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/packages.h"
#include "support/processes.h"

namespace zemko::update {
namespace {

namespace fs = std::filesystem;

// The mask keeps the permission bits and drops the file type. If stat fails, the zeroed info makes
// this return 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(Installer, WritesIntoAPrivateDirectoryRunsAndCleansUp) {
  const InstallerFile package{FileForm::deb, "zemko-client-update.deb",
                              testing::debian_package_of_size(4096)};
  std::vector<InstallerCommand> runs;
  fs::path written;
  // The checks sit inside the runner because the package exists only while it runs.
  auto status = install_from_private_directory(package, {}, [&](const InstallerCommand& command) {
    runs.push_back(command);
    written = command.args.back();
    EXPECT_EQ(mode_of(written.parent_path()), 0700u);
    EXPECT_EQ(mode_of(written), 0600u);
    EXPECT_EQ(testing::read_file(written), package.bytes);
    return success();
  });
  ASSERT_TRUE(status.ok()) << status.error();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(written.filename(), "zemko-client-update.deb");
  EXPECT_EQ(runs.front(), deb_command(written.string(), geteuid() == 0));
  EXPECT_FALSE(fs::exists(written.parent_path()));
}

TEST(Installer, HandsBackTheRunnersFailure) {
  const InstallerFile package{FileForm::deb, "zemko-client-update.deb", "bytes"};
  auto status = install_from_private_directory(package, {}, [](const InstallerCommand&) {
    return Status(Failure{"the installer pkexec exited with status 126"});
  });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "the installer pkexec exited with status 126");
}

TEST(Installer, ProcessRunnerReportsHowTheInstallerEnded) {
  EXPECT_TRUE(run_installer_process({"true", {}}).ok());
  EXPECT_EQ(run_installer_process({"sh", {"-c", "exit 3"}}).error(),
            "the installer sh exited with status 3");
  // The shell kills itself, so there is no exit status to report.
  EXPECT_EQ(run_installer_process({"sh", {"-c", "kill -9 $$"}}).error(),
            "the installer sh was ended by a signal");
  EXPECT_EQ(run_installer_process({"zemko-no-such-installer", {}}).error(),
            "failed to start zemko-no-such-installer: No such file or directory");
}

TEST(Installer, ProcessRunnerHandsTheInstallerNoDescriptorButTheStandardOnes) {
  // Descriptors of the kinds the host holds, opened without close-on-exec as a library might.
  const int file = open("/dev/zero", O_RDONLY);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(file, 0);
  ASSERT_GE(listener, 0);
  // $$ is the shell's own process id. With file 5 and listener 6 the script wants fd/0 present and
  // fd/5 and fd/6 absent; finding fd/0 also shows that /proc is readable, without which the
  // absence checks would pass for nothing.
  const std::string script = "test -e /proc/$$/fd/0 && test ! -e /proc/$$/fd/" +
                             std::to_string(file) + " && test ! -e /proc/$$/fd/" +
                             std::to_string(listener);

  const Status status = run_installer_process({"sh", {"-c", script}});
  close(file);
  close(listener);

  EXPECT_TRUE(status.ok()) << status.error();
}

TEST(Installer, ProcessRunnerPassesArgumentsWithoutAShell) {
  testing::TempDir dir;
  // A shell would split this at the semicolon and create injected in the working directory; as one
  // argument it names a single file.
  const auto target = dir.path() / "out; touch injected";
  ASSERT_TRUE(run_installer_process({"touch", {target.string()}}).ok());
  EXPECT_TRUE(fs::exists(target));
  EXPECT_FALSE(fs::exists("injected"));
}

}  // namespace
}  // namespace zemko::update
