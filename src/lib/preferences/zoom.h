// Page zoom: the steps the zoom keys move through, and zooming every shell window together.
// Main thread only.
#pragma once

#include <array>

#include "platform/core/window.h"

namespace merrowin::shell {

struct App;

inline constexpr std::array<double, 13> ZOOM_STEPS{0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                                   1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

// The next step above (below) `current`; the largest (smallest) step stays.
[[nodiscard]] double zoom_in(double current);
[[nodiscard]] double zoom_out(double current);

// Sets every open shell window to `zoom` and keeps it in the settings file.
void change_zoom(App& app, double zoom);

// What a window's keys ask for: reload, zoom or print.
void handle_shortcut(App& app, platform::Window& window, platform::Shortcut shortcut);

}  // namespace merrowin::shell
