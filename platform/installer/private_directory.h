// A new directory that only the current user can use, for files handed to an installer.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace merrowin::platform::installer {

#ifdef _WIN32
// The folder's security descriptor: full control for the owner, SYSTEM and administrators (an
// elevated installer may run as another administrator); nothing inherited from the parent.
inline constexpr wchar_t PRIVATE_DIRECTORY_SDDL[] = L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
#endif

// Creates a directory under the system's temporary folder whose name is `prefix` followed by a
// unique suffix, accessible to the current user only. Never reuses an existing directory.
[[nodiscard]] std::expected<std::filesystem::path, std::string> create_private_temp_directory(
    std::string_view prefix);

}  // namespace merrowin::platform::installer
