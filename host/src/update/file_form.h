#pragma once

#include <string>
#include <string_view>

#include "update/result.h"

namespace zemko::update {

enum class FileForm { zip, nsis, msi, deb, unknown };

// Recognises an update file by its first bytes.
FileForm recognise_form(std::string_view data);

// The installer ready to be written out: its form and a fixed file name (never one taken from the
// download).
struct InstallerFile {
  FileForm form;
  std::string file_name;
  std::string bytes;
};

// The installer that an update file carries for the operating system `os`; ZIP archives are
// unpacked.
Result<InstallerFile> installer_from_update(std::string data, std::string_view os);

}  // namespace zemko::update
