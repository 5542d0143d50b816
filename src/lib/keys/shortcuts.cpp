/*
 * Turns a shortcut into one call: reload and print act on the window that was passed in, while the
 * zoom keys step from the shared settings' current zoom, or go back to 1.0, through change_zoom.
 */
#include "lib/keys/shortcuts.h"

namespace merrowin::shell {

void handle_shortcut(platform::Host& host, PageRecovery& recovery, const SharedZoom& zoom,
                     platform::Window& window, platform::Shortcut shortcut) {
    switch (shortcut) {
        case platform::Shortcut::Reload: reload_page(host, recovery, window); break;
        case platform::Shortcut::ZoomIn: change_zoom(host, zoom, zoom_in(zoom.settings.zoom)); break;
        case platform::Shortcut::ZoomOut: change_zoom(host, zoom, zoom_out(zoom.settings.zoom)); break;
        case platform::Shortcut::ZoomReset: change_zoom(host, zoom, 1.0); break;
        case platform::Shortcut::Print: window.print(); break;
    }
}

}  // namespace merrowin::shell
