// A new directory that only the current user can use, for files handed to an installer, and the
// removal of those an earlier run left behind.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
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

// Removes, with everything in them, the directories directly under the system's temporary folder
// whose name `ours` accepts and that were last changed before `changed_before`. Only real
// directories count (on POSIX only the current user's): a link of such a name is left alone, and a
// link inside is removed as a link, never followed. What cannot be removed stays, silently.
void remove_private_temp_directories(const std::function<bool(std::string_view name)>& ours,
                                     std::chrono::system_clock::time_point changed_before);

}  // namespace merrowin::platform::installer
