// The platform values an update is chosen by: operating-system name, architecture name and the
// kind of installer this copy of the program was packaged with.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace merrowin::updater {

inline constexpr std::string_view INSTALLER_KIND_UNKNOWN = "unknown";

// The installer kind is read from a marker in the program's read-only data. Packaging overwrites
// the marker's last 8 bytes with the kind's name, padded with NUL bytes (in every copy of the
// marker in the file; debug information may hold a second one):
//     "MRW-INSTALLER-KIND:????????"  (as built: kind unknown)
//     "MRW-INSTALLER-KIND:nsis\0\0\0\0"
// Known names: nsis, msi, deb, rpm, appimage. Anything else reads as unknown.
inline constexpr std::size_t INSTALLER_KIND_MARKER_SIZE = 27;
inline constexpr std::string_view INSTALLER_KIND_MARKER_PREFIX = "MRW-INSTALLER-KIND:";
inline constexpr std::string_view INSTALLER_KIND_MARKER_AS_BUILT = "MRW-INSTALLER-KIND:????????";

struct TargetPlatform {
    std::string os;              // "windows", "linux"
    std::string arch;            // "x86_64"
    std::string installer_kind;  // "nsis", "msi", "deb", "rpm", "appimage" or INSTALLER_KIND_UNKNOWN

    // The values of the running program.
    [[nodiscard]] static TargetPlatform current();
};

// The installer kind a marker names.
[[nodiscard]] std::string installer_kind_from_marker(
    std::span<const char, INSTALLER_KIND_MARKER_SIZE> marker);

}  // namespace merrowin::updater
