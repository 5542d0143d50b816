// Page zoom: the steps the zoom keys move through, and zooming every shell window together.
// Main thread only.
#pragma once

#include <array>
#include <filesystem>

#include "lib/preferences/settings.h"
#include "platform/core/host.h"

namespace merrowin::shell {

inline constexpr std::array<double, 13> ZOOM_STEPS{MIN_ZOOM, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                                   1.25, 1.5, 1.75, 2.0, 2.5, MAX_ZOOM};

// The next step above (below) `current`; the largest (smallest) step stays.
[[nodiscard]] double zoom_in(double current);
[[nodiscard]] double zoom_out(double current);

// The zoom every shell window shares, and where it is kept.
struct SharedZoom {
    Settings& settings;
    // Not kept at all when empty.
    const std::filesystem::path& settings_file;
};

// Sets every open window of the host (each is a shell window) to `zoom` and keeps it in the
// settings file.
void change_zoom(platform::Host& host, const SharedZoom& shared, double zoom);

}  // namespace merrowin::shell
