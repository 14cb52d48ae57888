#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zemko::gateway {

using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;

// Where the gateway keeps its data: in portable mode (VOSTEK_PORTABLE=1) `data/` in its portable
// root, which is VOSTEK_PORTABLE_ROOT when set (an installed host names one it can write to) and
// else the folder of its executable; otherwise its folder under the user's data folder
// (XDG_DATA_HOME, or
// ~/.local/share). Nothing when neither the executable folder nor a home folder is known.
std::optional<std::filesystem::path> gateway_data_folder(const std::filesystem::path& executable,
                                                         const EnvironmentLookup& environment);

std::optional<std::string> process_environment(const std::string& name);

}  // namespace zemko::gateway
