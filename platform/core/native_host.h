// Creates the host of the platform this program was built for.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/host.h"

namespace merrowin::platform {

// `app_identifier` names the engine's data folders. Fails when the window system is unreachable.
// Main thread.
[[nodiscard]] std::expected<std::unique_ptr<Host>, std::string> make_native_host(
    std::string_view app_identifier);

// Shows `box` and waits until it is answered, for a start that ends before the host's loop runs or
// without it. Shows nothing where no display can be opened. Main thread.
void show_start_failure(const MessageBoxRequest& box);

// Sends the toolkit's own records at info level and above (errors, criticals, warnings, messages
// and infos) to the shell's log, under their log domain; debug records keep GLib's default writer.
// Does nothing where the toolkit has no log of its own (Win32).
void route_toolkit_messages_to_log();

}  // namespace merrowin::platform
