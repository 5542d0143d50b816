#include "updater/target_platform.h"

#include <algorithm>
#include <array>

#include "platform/core/os.h"

namespace merrowin::updater {
namespace {

// The marker packaging overwrites (see the header). It is read through a volatile pointer so that
// the compiler cannot fold the built-in value into the code.
[[gnu::used]] const char INSTALLER_KIND_MARKER[INSTALLER_KIND_MARKER_SIZE + 1] =
    "MRW-INSTALLER-KIND:????????";
static_assert(INSTALLER_KIND_MARKER_AS_BUILT.size() == INSTALLER_KIND_MARKER_SIZE);

constexpr std::array<std::string_view, 5> KNOWN_INSTALLER_KINDS = {"nsis", "msi", "deb", "rpm", "appimage"};

// Releases are made for these two systems only: a build for any other must not ask for theirs.
#if !defined(_WIN32) && !defined(__linux__)
#error "unsupported operating system"
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr std::string_view ARCH_NAME = "x86_64";
#else
#error "unsupported architecture"
#endif

}  // namespace

std::string installer_kind_from_marker(std::span<const char, INSTALLER_KIND_MARKER_SIZE> marker) {
    std::string_view text(marker.data(), marker.size());
    if (!text.starts_with(INSTALLER_KIND_MARKER_PREFIX)) return std::string(INSTALLER_KIND_UNKNOWN);
    std::string_view field = text.substr(INSTALLER_KIND_MARKER_PREFIX.size());
    std::string_view name = field.substr(0, field.find('\0'));
    bool padded_with_nul = std::ranges::all_of(field.substr(name.size()), [](char c) { return c == '\0'; });
    if (!padded_with_nul || std::ranges::find(KNOWN_INSTALLER_KINDS, name) == KNOWN_INSTALLER_KINDS.end()) {
        return std::string(INSTALLER_KIND_UNKNOWN);
    }
    return std::string(name);
}

TargetPlatform TargetPlatform::current() {
    std::array<char, INSTALLER_KIND_MARKER_SIZE> marker{};
    const volatile char* source = INSTALLER_KIND_MARKER;
    for (std::size_t i = 0; i < marker.size(); ++i) marker[i] = source[i];
    return {.os = std::string(platform::OS_NAME),
            .arch = std::string(ARCH_NAME),
            .installer_kind = installer_kind_from_marker(marker)};
}

}  // namespace merrowin::updater
