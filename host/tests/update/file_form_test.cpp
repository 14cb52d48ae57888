/*
 * Checks how a downloaded update is recognised by its content and turned into an installer for the
 * target system. recognise_form looks at the bytes alone, while installer_from_update adds the
 * platform's rule: Linux takes a Debian package as it is, and Windows takes an installer or the
 * first one inside a zip archive. Refusals come back as error texts, which are compared word for
 * word.
 */
#include "update/file_form.h"

#include <gtest/gtest.h>

#include "support/packages.h"
#include "support/processes.h"

namespace zemko::update {
namespace {

using testing::ar_archive;
using testing::zip_archive;

const std::string kNsis = "MZ\x90\x00 an installer";
const std::string kMsi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "a package";
// Being an ar archive is not enough to count as a Debian package: this one starts with
// debian-binary, while the one below that holds only libfoo.o is unknown.
const std::string kDeb = ar_archive({{"debian-binary", "2.0\n"}, {"control.tar.xz", "c"}});

// Only the outer layer counts, so a zip with an installer inside is still a zip. Empty data is
// unknown rather than an error.
TEST(FileForm, RecognisesEachFormByItsFirstBytes) {
  const std::pair<std::string, FileForm> cases[] = {
      {zip_archive({{"setup.exe", kNsis}}), FileForm::zip},
      {kNsis, FileForm::nsis},
      {kMsi, FileForm::msi},
      {kDeb, FileForm::deb},
      {ar_archive({{"libfoo.o", "x"}}), FileForm::unknown},
      {"#!/bin/sh\nrm -rf /\n", FileForm::unknown},
      {"", FileForm::unknown},
  };
  for (const auto& [data, expected] : cases)
    EXPECT_EQ(recognise_form(data), expected) << data.substr(0, 8);
}

// A zip that holds an installer is refused here just like plain text, and the accepted package
// comes back byte for byte.
TEST(FileForm, LinuxTakesOnlyDebianPackages) {
  auto deb = installer_from_update(kDeb, "linux");
  ASSERT_TRUE(deb.ok());
  EXPECT_EQ(deb.value().form, FileForm::deb);
  EXPECT_EQ(deb.value().bytes, kDeb);
  for (const auto& other :
       {kNsis, kMsi, zip_archive({{"setup.exe", kNsis}}), std::string("plain text")}) {
    auto refused = installer_from_update(other, "linux");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "invalid updater binary format");
  }
}

// kDeb is made by a test helper, so this also tries a package built by the real tool, which must
// be installed where the test runs.
TEST(FileForm, RecognisesAPackageBuiltByDpkgDeb) {
  testing::TempDir dir;
  const auto root = dir.path() / "root";
  std::filesystem::create_directories(root / "DEBIAN");
  testing::write_file(
      root / "DEBIAN" / "control",
      "Package: zemko-client\nVersion: 0.0.4\nArchitecture: amd64\nMaintainer: zemko\n"
      "Description: test package\n");
  const auto package = dir.path() / "zemko-client_0.0.4_amd64.deb";
  // Records the files as owned by root without the test having to run as root.
  testing::run_tool({"dpkg-deb", "--root-owner-group", "--build", root.string(), package.string()});
  EXPECT_EQ(recognise_form(testing::read_file(package)), FileForm::deb);
}

// The order in the archive decides, not the kind of installer: an exe ahead of other.msi is taken,
// and so is zemko.msi ahead of setup.exe. Other files and folders in front do not matter.
TEST(FileForm, WindowsTakesInstallersAndUnpacksTheFirstFromAnArchive) {
  struct Case {
    std::string data;
    FileForm form;
    std::string bytes;
  };
  const Case cases[] = {
      {kNsis, FileForm::nsis, kNsis},
      {kMsi, FileForm::msi, kMsi},
      {zip_archive({{"readme.txt", "r"}, {"zemko/Zemko Setup.exe", kNsis}, {"other.msi", kMsi}}),
       FileForm::nsis, kNsis},
      {zip_archive({{"zemko.msi", kMsi}, {"setup.exe", kNsis}}), FileForm::msi, kMsi},
  };
  for (const auto& c : cases) {
    auto installer = installer_from_update(c.data, "windows");
    ASSERT_TRUE(installer.ok()) << installer.error();
    EXPECT_EQ(installer.value().form, c.form);
    EXPECT_EQ(installer.value().bytes, c.bytes);
    // The name never comes from the download.
    EXPECT_EQ(installer.value().file_name.find('/'), std::string::npos);
  }
}

// setup.exe.txt shows that .exe must end the name, not merely occur in it. An archive without an
// installer has its own error text, apart from that for a wrong format.
TEST(FileForm, WindowsRefusesArchivesWithoutInstallerAndOtherForms) {
  const std::pair<std::string, std::string> cases[] = {
      {zip_archive({{"readme.txt", "r"}, {"setup.exe.txt", "x"}}),
       "binary for the current target not found in the archive"},
      {kDeb, "invalid updater binary format"},
      {"plain text", "invalid updater binary format"},
  };
  for (const auto& [data, expected] : cases) {
    auto installer = installer_from_update(data, "windows");
    ASSERT_FALSE(installer.ok());
    EXPECT_EQ(installer.error(), expected);
  }
}

}  // namespace
}  // namespace zemko::update
