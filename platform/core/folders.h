// The per-user folders the shell keeps its files in.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace merrowin::platform {

// Local (machine-bound) application data: the LocalAppData known folder on Windows; elsewhere
// $XDG_DATA_HOME, else ~/.local/share. Fails when the system cannot name it.
[[nodiscard]] std::expected<std::filesystem::path, std::string> local_data_dir();
// Roaming application data: the RoamingAppData known folder on Windows; elsewhere
// $XDG_CONFIG_HOME, else ~/.config. Fails when the system cannot name it.
[[nodiscard]] std::expected<std::filesystem::path, std::string> roaming_data_dir();

}  // namespace merrowin::platform
