#include "lib/preferences/zoom.h"

#include <algorithm>
#include <vector>

#include "lib/recovery/page_recovery.h"
#include "lib/shell/app.h"
#include "foundation/log/log.h"

namespace merrowin::shell {
namespace {

// Zoom factors closer than this are the same step (saved values may be rounded).
constexpr double SAME_STEP = 0.001;

}  // namespace

double zoom_in(double current) {
    auto next = std::ranges::find_if(ZOOM_STEPS, [&](double step) { return step > current + SAME_STEP; });
    return next == ZOOM_STEPS.end() ? ZOOM_STEPS.back() : *next;
}

double zoom_out(double current) {
    auto next = std::ranges::find_if(ZOOM_STEPS.rbegin(), ZOOM_STEPS.rend(),
                                     [&](double step) { return step < current - SAME_STEP; });
    return next == ZOOM_STEPS.rend() ? ZOOM_STEPS.front() : *next;
}

void change_zoom(App& app, double zoom) {
    if (zoom == app.settings.zoom) return;
    app.settings.zoom = zoom;
    std::erase_if(app.shell_windows, [&](const std::string& label) {
        auto window = app.host.find_window(label);
        if (!window) return true;
        window->set_zoom(zoom);
        return false;
    });
    if (app.settings_file.empty()) return;
    if (auto saved = save_settings(app.settings_file, app.settings); !saved) {
        log::warn(log::TARGET_SHELL, "could not save the settings: {}", saved.error());
    }
}

void handle_shortcut(App& app, platform::Window& window, platform::Shortcut shortcut) {
    switch (shortcut) {
        case platform::Shortcut::Reload: reload_page(app, window); break;
        case platform::Shortcut::ZoomIn: change_zoom(app, zoom_in(app.settings.zoom)); break;
        case platform::Shortcut::ZoomOut: change_zoom(app, zoom_out(app.settings.zoom)); break;
        case platform::Shortcut::ZoomReset: change_zoom(app, 1.0); break;
        case platform::Shortcut::Print: window.print(); break;
    }
}

}  // namespace merrowin::shell
