// The application handle: what every part of the shell reaches from a window's handlers or a task.
#pragma once

#include <span>

#include "lib/commands.h"
#include "lib/pending_downloads.h"
#include "platform/core/host.h"

namespace merrowin::shell {

struct App {
    platform::Host& host;
    // Created empty before any window exists, so every window's download handler reaches it.
    PendingDownloads downloads;
    // The commands `dispatch_command` knows.
    std::span<const Command> commands = shell_commands();
};

}  // namespace merrowin::shell
