/*
 * Works out the neighbouring zoom step and applies a new factor. The step functions only compute;
 * change_zoom updates the shared settings first, then the open windows, then the settings file.
 */
#include "lib/preferences/zoom.h"

#include <algorithm>

#include "foundation/log/log.h"

namespace merrowin::shell {
namespace {

// Zoom factors closer than this are the same step (saved values may be rounded).
constexpr double SAME_STEP = 0.001;

}  // namespace

double zoom_in(double current) {
    // A rounded 1.0999 counts as the 1.1 step: 1.1 is not above 1.1009, so the result is 1.25.
    auto next = std::ranges::find_if(ZOOM_STEPS, [&](double step) { return step > current + SAME_STEP; });
    return next == ZOOM_STEPS.end() ? ZOOM_STEPS.back() : *next;
}

double zoom_out(double current) {
    auto next = std::ranges::find_if(ZOOM_STEPS.rbegin(), ZOOM_STEPS.rend(),
                                     [&](double step) { return step < current - SAME_STEP; });
    return next == ZOOM_STEPS.rend() ? ZOOM_STEPS.front() : *next;
}

void change_zoom(platform::Host& host, const SharedZoom& shared, double zoom) {
    if (zoom == shared.settings.zoom) return;
    shared.settings.zoom = zoom;
    for (const auto& label : host.window_labels()) {
        if (auto window = host.find_window(label)) window->set_zoom(zoom);
    }
    if (shared.settings_file.empty()) return;
    // A failed save is only logged; the new zoom stays in force.
    if (auto saved = save_settings(shared.settings_file, shared.settings); !saved) {
        log::warn(log::TARGET_SHELL, "could not save the settings: {}", saved.error());
    }
}

}  // namespace merrowin::shell
