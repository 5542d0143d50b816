// The application: the host and the state the shell's windows and tasks share, put together at
// start-up. Each window handler is handed the parts it uses, never the whole.
#pragma once

#include <filesystem>
#include <functional>
#include <span>

#include "lib/navigation/pending_downloads.h"
#include "lib/preferences/settings.h"
#include "lib/recovery/page_recovery.h"
#include "lib/shell/commands.h"
#include "lib/window_state/window_state.h"
#include "platform/core/host.h"
#include "updater/update_flow.h"

namespace merrowin::shell {

struct App {
    platform::Host& host;
    // Created empty before any window exists, so every window's download handler reaches it.
    PendingDownloads downloads;
    // The commands pages can call.
    std::span<const Command> commands = shell_commands();
    // Starts the background update task; `setup_shell` calls it once the main window exists.
    std::function<void(platform::Host&)> start_updates = updater::start_update_loop;

    // Windows whose pages could not be shown. Main thread.
    PageRecovery recovery{};
    // The user's settings, read at start; kept in `settings_file` (not at all when it is empty).
    Settings settings{};
    std::filesystem::path settings_file{};
    // Restores the main window once it is built; none in tests that leave the window as built.
    WindowState* window_state = nullptr;
};

}  // namespace merrowin::shell
