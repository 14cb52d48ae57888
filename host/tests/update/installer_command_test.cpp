/*
 * Checks the command lines that start an installer: the program and the exact order of its
 * arguments for NSIS, MSI and Debian packages. The builders only return an InstallerCommand, so
 * nothing is launched here. The other tests cover the steps around them: reading the mode name,
 * quoting arguments for Windows and wording ShellExecute failures.
 */
#include "update/installer_command.h"

#include <gtest/gtest.h>

namespace zemko::update {
namespace {

using Args = std::vector<std::string>;

const std::string kSetup = "C:\\Temp\\zemko-update-1\\zemko-client-setup.exe";
const std::string kPackage = "C:\\Temp\\zemko-update-1\\zemko-client-setup.msi";

// Relaunching adds /R in passive and quiet mode, followed by /ARGS and the application's
// arguments. basic_ui has no mode switch and no /R, yet keeps /ARGS. --extra stays last in each
// case.
TEST(InstallerCommand, NsisTakesModeUpdateAndTheRelaunchGroup) {
  struct Case {
    InstallMode mode;
    bool relaunch;
    Args expected;
  };
  const Case cases[] = {
      {InstallMode::passive,
       true,
       {"/P", "/UPDATE", "/R", "/ARGS", "--flag", "two words", "--extra"}},
      {InstallMode::passive, false, {"/P", "/UPDATE", "--extra"}},
      {InstallMode::quiet,
       true,
       {"/S", "/UPDATE", "/R", "/ARGS", "--flag", "two words", "--extra"}},
      {InstallMode::basic_ui, true, {"/UPDATE", "/ARGS", "--flag", "two words", "--extra"}},
      {InstallMode::basic_ui, false, {"/UPDATE", "--extra"}},
  };
  for (const auto& c : cases) {
    // The first list is meant for the relaunched application and the second for the installer, so
    // only --extra remains when relaunch is false.
    const InstallOptions options{c.mode, c.relaunch, {"--flag", "two words"}, {"--extra"}};
    EXPECT_EQ(nsis_command(kSetup, options), (InstallerCommand{kSetup, c.expected}));
  }
}

// With C:\Windows as system root, the program is the full path under System32; without one, the
// bare name is left for the system to find. The relaunch properties come after the extra
// arguments.
TEST(InstallerCommand, MsiRunsMsiexecFromSystemRootWhenKnown) {
  struct Case {
    std::optional<std::string> system_root;
    InstallMode mode;
    bool relaunch;
    InstallerCommand expected;
  };
  const Case cases[] = {
      {"C:\\Windows",
       InstallMode::passive,
       true,
       {"C:\\Windows\\System32\\msiexec.exe",
        {"/i", kPackage, "/passive", "/promptrestart", "--extra", "AUTOLAUNCHAPP=True",
         "LAUNCHAPPARGS=\"--flag \"two words\"\""}}},
      {std::nullopt,
       InstallMode::passive,
       false,
       {"msiexec.exe", {"/i", kPackage, "/passive", "/promptrestart", "--extra"}}},
      {std::nullopt,
       InstallMode::quiet,
       false,
       {"msiexec.exe", {"/i", kPackage, "/quiet", "/promptrestart", "--extra"}}},
      {std::nullopt,
       InstallMode::basic_ui,
       false,
       {"msiexec.exe", {"/i", kPackage, "/qb+", "/promptrestart", "--extra"}}},
  };
  for (const auto& c : cases) {
    const InstallOptions options{c.mode, c.relaunch, {"--flag", "two words"}, {"--extra"}};
    EXPECT_EQ(msi_command(kPackage, options, c.system_root), c.expected);
  }
}

// Without root, pkexec becomes the program and dpkg moves into its arguments; the rest is the
// same.
TEST(InstallerCommand, DebianPackageGoesThroughPkexecUnlessRoot) {
  EXPECT_EQ(deb_command("/tmp/zemko-update-x/u.deb", false),
            (InstallerCommand{"pkexec", {"dpkg", "-i", "/tmp/zemko-update-x/u.deb"}}));
  EXPECT_EQ(deb_command("/tmp/zemko-update-x/u.deb", true),
            (InstallerCommand{"dpkg", {"-i", "/tmp/zemko-update-x/u.deb"}}));
}

// The name is basicUi, unlike the enumerator, and an unknown name gives an error that quotes it
// rather than a default mode.
TEST(InstallerCommand, InstallModeNames) {
  EXPECT_EQ(parse_install_mode("passive").value(), InstallMode::passive);
  EXPECT_EQ(parse_install_mode("quiet").value(), InstallMode::quiet);
  EXPECT_EQ(parse_install_mode("basicUi").value(), InstallMode::basic_ui);
  EXPECT_EQ(parse_install_mode("loud").error(), "unknown install mode `loud`");
}

TEST(InstallerCommand, WindowsQuotingSurvivesTheCommandLineParser) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
      {"C:\\no-space\\", "C:\\no-space\\"},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
  };
  for (const auto& [arg, expected] : cases) EXPECT_EQ(quote_windows_arg(arg), expected) << arg;
}

// ShellExecuteW reports failure with a value of 32 or less. Some codes share a text, as 28 to 30
// do, and one without its own text, such as 2, is named by number.
TEST(InstallerCommand, ShellExecuteCodesHaveTheirTexts) {
  const std::pair<long, const char*> cases[] = {
      {0, "the system is out of memory or resources"},
      {8, "the system is out of memory or resources"},
      {26, "a sharing violation occurred"},
      {31, "no application is associated with the installer"},
      {28, "the DDE transaction failed"},
      {29, "the DDE transaction failed"},
      {30, "the DDE transaction failed"},
      {32, "the specified DLL was not found"},
      {2, "ShellExecuteW failed with code 2"},
  };
  for (const auto& [code, expected] : cases)
    EXPECT_EQ(shell_execute_error_text(code), expected) << code;
}

}  // namespace
}  // namespace zemko::update
