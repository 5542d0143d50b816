// The shell's own small settings file in the user's configuration folder, apart from the saved
// window state: {"zoom":1.25}. A missing or damaged file gives the defaults.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace merrowin::shell {

inline constexpr std::string_view SETTINGS_FILE_NAME = "settings.json";
// The file holds a few bytes; anything past this is not one of ours.
inline constexpr std::size_t MAX_SETTINGS_FILE_SIZE = 1 << 20;

// The smallest and the largest zoom step: a saved zoom outside them is not used.
inline constexpr double MIN_ZOOM = 0.5;
inline constexpr double MAX_ZOOM = 3.0;

struct Settings {
    double zoom = 1.0;  // the page zoom of every shell window
    friend bool operator==(const Settings&, const Settings&) = default;
};

// Members that are missing, of the wrong type or out of range keep their defaults; unknown
// members are ignored.
[[nodiscard]] Settings parse_settings(std::string_view json);
[[nodiscard]] std::string settings_json(const Settings& settings);

// Reads the file; a missing file is the defaults, and so is one that cannot be read, is not a
// regular file (a link, a FIFO, a device) or is larger than the cap (with a warn line).
[[nodiscard]] Settings load_settings(const std::filesystem::path& file);
// Replaces the file as a whole (a new file renamed over the old), creating its folder.
[[nodiscard]] std::expected<void, std::string> save_settings(const std::filesystem::path& file,
                                                             const Settings& settings);

}  // namespace merrowin::shell
