// The one place where shell windows get their equipment: the desktop information object, the
// close script and the page-event handlers. The main window and every popup come from here.
#pragma once

#include <string>
#include <string_view>

#include "lib/shell/app.h"
#include "platform/core/window.h"

namespace merrowin::shell {

// The word that tells the web app which kind of desktop shell it runs in.
inline constexpr std::string_view SHELL_KIND = "native";

// The desktop information object as compact JSON, members in byte order of their names.
[[nodiscard]] std::string desktop_info();

// Defines the read-only, frozen `__MERROWIN_DESKTOP__` global unless the page already has one.
[[nodiscard]] std::string bootstrap_script();

// Replaces `window.close` with a navigation to SHELL_CLOSE_URL (navigation.h).
[[nodiscard]] std::string close_script();

// An unbuilt window with the shell's equipment; the caller adds its own settings and builds it.
// Besides the page handlers: the saved zoom, the keys, recovery from failed loads and ended web
// processes, and the developer tools in development builds only.
[[nodiscard]] platform::WindowBuilder build_shell_window(App& app, std::string_view label, std::string_view url);

}  // namespace merrowin::shell
