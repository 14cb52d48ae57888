#pragma once

#include <string_view>

#include "update/file_form.h"
#include "update/result.h"

namespace zemko::update {

inline constexpr std::string_view kNsisInstallerName = "zemko-client-setup.exe";
inline constexpr std::string_view kMsiInstallerName = "zemko-client-setup.msi";

// The first member of a ZIP archive whose name ends in ".exe" (NSIS) or ".msi" (MSI), unpacked.
Result<InstallerFile> installer_from_zip(std::string_view archive);

}  // namespace zemko::update
