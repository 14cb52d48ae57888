/*
 * Identifies an update file by its leading bytes and turns it into an installer that fits the
 * operating system. The bytes alone choose the form; the system then decides whether that form is
 * accepted. Windows takes ZIP, NSIS and MSI, Linux takes only a Debian package, and every other
 * pairing gives the same format failure.
 */
#include "update/file_form.h"

#include "update/zip_installer.h"

namespace zemko::update {
namespace {

constexpr std::string_view kZipMagic{"PK\x03\x04", 4};
constexpr std::string_view kNsisMagic{"MZ", 2};
constexpr std::string_view kMsiMagic{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};
constexpr std::string_view kArMagic{"!<arch>\n", 8};
constexpr std::string_view kDebFirstMember{"debian-binary", 13};

bool starts_with(std::string_view data, std::string_view prefix) {
  // substr clamps to the data's length, so data shorter than the prefix simply does not match.
  return data.substr(0, prefix.size()) == prefix;
}

Failure invalid_format() { return Failure{"invalid updater binary format"}; }

}  // namespace

FileForm recognise_form(std::string_view data) {
  if (starts_with(data, kZipMagic)) return FileForm::zip;
  if (starts_with(data, kMsiMagic)) return FileForm::msi;
  if (starts_with(data, kNsisMagic)) return FileForm::nsis;
  // A Debian package is an ar archive whose first member is "debian-binary".
  if (starts_with(data, kArMagic) && starts_with(data.substr(kArMagic.size()), kDebFirstMember)) {
    return FileForm::deb;
  }
  return FileForm::unknown;
}

Result<InstallerFile> installer_from_update(std::string data, std::string_view os) {
  const auto form = recognise_form(data);
  if (os == "windows") {
    switch (form) {
      case FileForm::zip:
        return installer_from_zip(data);
      case FileForm::nsis:
        // The form is a plain enum and no view into `data`, so the bytes can be moved out here.
        return InstallerFile{form, std::string(kNsisInstallerName), std::move(data)};
      case FileForm::msi:
        return InstallerFile{form, std::string(kMsiInstallerName), std::move(data)};
      default:
        return invalid_format();
    }
  }
  if (os == "linux" && form == FileForm::deb)
    return InstallerFile{form, "zemko-client-update.deb", std::move(data)};
  return invalid_format();
}

}  // namespace zemko::update
