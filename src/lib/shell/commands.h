// The native commands pages can call, and how a call reaches its handler.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "platform/core/command.h"

namespace merrowin::shell {

// A command runs as a task and answers its invocation when it finishes.
using CommandTask = std::function<asio::awaitable<void>(platform::Invocation invocation)>;

struct Command {
    std::string_view name;
    CommandTask run;
};

// The shell's commands.
[[nodiscard]] std::span<const Command> shell_commands();

// Starts the command of `commands` named exactly as invoked as a task and reports the call as
// handled; an unknown name is left to the host.
[[nodiscard]] bool dispatch_command(std::span<const Command> commands, platform::Invocation& invocation);

// The page's argument `key` as a string, or the text of the argument error a page receives.
[[nodiscard]] std::expected<std::string, std::string> string_argument(const platform::Invocation& invocation,
                                                                      std::string_view key);

}  // namespace merrowin::shell
