// A new directory that only the current user can use, for files handed to an installer.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace merrowin::platform::installer {

// Creates a directory under the system's temporary folder whose name is `prefix` followed by a
// unique suffix, accessible to the current user only. Never reuses an existing directory.
[[nodiscard]] std::expected<std::filesystem::path, std::string> create_private_temp_directory(
    std::string_view prefix);

}  // namespace merrowin::platform::installer
