// What names one log-on session for the single-instance lock: the display its windows open on.
// Every process of the session shares it, whether or not it was started with the session
// manager's variables (XDG_SESSION_ID is missing in a process started from a terminal multiplexer,
// a service or a desktop entry of another launcher).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace merrowin::platform::gtk {

// The Wayland socket's name when `wayland_display` is set (as GTK opens Wayland first), else the X
// display without its screen (":0", ":0.0" and "unix:0" are one display; "host:10" is another
// than ":10"), reduced to characters safe in a file name; empty when there is no display.
// A Wayland socket given as a path in `runtime_dir` is the same as its name.
[[nodiscard]] std::string display_session_name(std::string_view wayland_display, std::string_view display,
                                               const std::filesystem::path& runtime_dir);

}  // namespace merrowin::platform::gtk
