// The command channel between a window's pages and the host on WebKitGTK. Internal to this backend.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

namespace merrowin::platform::gtk {

class GtkHost;

// A fresh random secret for a window's bridge.
[[nodiscard]] std::string new_secret();

// Installs the command channel's scripts and handler in a window's content manager.
void install_bridge(WebKitUserContentManager* content, const std::string& secret, GtkHost& host);

}  // namespace merrowin::platform::gtk
