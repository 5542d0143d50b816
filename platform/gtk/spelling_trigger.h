// Tells the host when a page first focuses a field the user can type into, so that the
// spell-checking dictionaries are loaded only once they can be of use. Internal to this backend.
#pragma once

#include <webkit2/webkit2.h>

namespace merrowin::platform::gtk {

class GtkHost;

// Installs the focus watch's script and handler in a window's content manager.
void install_spelling_trigger(WebKitUserContentManager* content, GtkHost& host);

}  // namespace merrowin::platform::gtk
