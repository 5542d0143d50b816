/*
 * Converts the settings to and from JSON and moves them between memory and disk. Loading reports
 * no failure to its caller and falls back to the defaults, while saving returns its error as text.
 */
#include "lib/preferences/settings.h"

#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>

#include "foundation/files/regular_file.h"
#include "foundation/files/replace_file.h"
#include "foundation/log/log.h"

namespace merrowin::shell {

Settings parse_settings(std::string_view json) {
    Settings settings;
    // With exceptions off, broken JSON gives a discarded value, which is not an object and so
    // fails the next check.
    auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (!parsed.is_object()) return settings;
    if (auto zoom = parsed.find("zoom"); zoom != parsed.end() && zoom->is_number()) {
        double value = zoom->get<double>();
        // The limits are inclusive. A saved 3.0 is kept, while 3.5 leaves the default 1.0 and is
        // not clamped.
        if (std::isfinite(value) && value >= MIN_ZOOM && value <= MAX_ZOOM) settings.zoom = value;
    }
    return settings;
}

std::string settings_json(const Settings& settings) { return nlohmann::json{{"zoom", settings.zoom}}.dump(); }

Settings load_settings(const std::filesystem::path& file) {
    auto text = files::read_regular_file(file, MAX_SETTINGS_FILE_SIZE);
    if (!text) {
        // A missing file is normal before the first save, so it is not logged.
        if (text.error().failure != files::ReadFailure::missing) {
            log::warn(log::TARGET_SHELL, "could not read the settings file; using the defaults");
        }
        return {};
    }
    return parse_settings(*text);
}

std::expected<void, std::string> save_settings(const std::filesystem::path& file, const Settings& settings) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return std::unexpected(error.message());
    return files::replace_file(file, settings_json(settings));
}

}  // namespace merrowin::shell
