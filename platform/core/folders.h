// The per-user folders the shell keeps its files in.
#pragma once

#include <filesystem>

namespace merrowin::platform {

// Local (machine-bound) application data: the LocalAppData known folder on Windows; elsewhere
// $XDG_DATA_HOME, else ~/.local/share.
[[nodiscard]] std::filesystem::path local_data_dir();
// Roaming application data: the RoamingAppData known folder on Windows; elsewhere
// $XDG_CONFIG_HOME, else ~/.config.
[[nodiscard]] std::filesystem::path roaming_data_dir();

}  // namespace merrowin::platform
