// What a window's keys ask for: reload, zoom or print. Main thread only.
#pragma once

#include "lib/preferences/zoom.h"
#include "lib/recovery/page_recovery.h"
#include "platform/core/host.h"
#include "platform/core/window.h"

namespace merrowin::shell {

// Reload tries a failed address again (or reloads the page); the zoom keys step every shell
// window's shared zoom; print prints the window's page.
void handle_shortcut(platform::Host& host, PageRecovery& recovery, const SharedZoom& zoom,
                     platform::Window& window, platform::Shortcut shortcut);

}  // namespace merrowin::shell
