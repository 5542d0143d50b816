// Bringing the shell up once the event loop runs, and being brought to the front by a second start.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "lib/shell/app.h"

namespace merrowin::shell {

inline constexpr platform::Size MAIN_INNER_SIZE{1280, 832};
inline constexpr platform::Size MAIN_MIN_INNER_SIZE{900, 600};

// Reads the settings, turns spell checking on, builds the main window on the web app, logs the
// start line and starts the update task.
[[nodiscard]] std::expected<void, std::string> setup_shell(App& app);

// Un-minimises, shows and focuses the main window, if there is one; failures are ignored.
void focus_main_window(platform::Host& host);

// What a second instance hands to the running one: "cwd|arg0|arg1|...".
[[nodiscard]] std::string handover_data(std::string_view working_directory, const std::vector<std::string>& args);

}  // namespace merrowin::shell
