/*
 * Takes a page's call to its native command. dispatch_command finds the name in the table it is
 * given and spawns the handler as a task; the session handlers add the credential store and pass
 * the invocation on. string_argument checks one argument and words the error, which
 * run_session_store sends back as a rejection.
 */
#include "lib/shell/commands.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/core/runtime.h"
#include "session/session_commands.h"

namespace merrowin::shell {
namespace {

// How the argument decoder names a value of the wrong type.
std::string describe(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case nlohmann::json::value_t::number_integer:
        // dump gives the digits of signed and unsigned values alike, so 42 reads "integer `42`".
        // Arrays and objects below are named by kind only, which keeps their contents out of the
        // error.
        case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
        case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "value";
    }
}

// The login commands. Their arguments are decoded here, before the command body runs; the
// credential store is the process's own, selected on first use.
asio::awaitable<void> run_session_store(platform::Invocation invocation) {
    auto token = string_argument(invocation, "refreshToken");
    if (!token) {
        invocation.reject(token.error());
        // The rejection has already answered the call, so the session code must not run as well.
        co_return;
    }
    co_await session::session_store(platform::system_credential_store(), std::move(invocation), std::move(*token));
}

// The invocation is taken by value so that the coroutine owns it across suspensions.
asio::awaitable<void> run_session_refresh(platform::Invocation invocation) {
    co_await session::session_refresh(platform::system_credential_store(), std::move(invocation));
}

asio::awaitable<void> run_session_clear(platform::Invocation invocation) {
    co_await session::session_clear(platform::system_credential_store(), std::move(invocation));
}

// The table has static storage, so the span shell_commands returns stays valid.
const Command SHELL_COMMANDS[] = {
    {"session_store", run_session_store},
    {"session_refresh", run_session_refresh},
    {"session_clear", run_session_clear},
};

}  // namespace

std::span<const Command> shell_commands() { return SHELL_COMMANDS; }

bool dispatch_command(std::span<const Command> commands, platform::Invocation& invocation) {
    auto command = std::ranges::find(commands, invocation.command(), &Command::name);
    // The invocation is still untouched here and the host can answer it; once true is returned, it
    // has been moved from.
    if (command == commands.end()) return false;
    platform::runtime::spawn(command->run(std::move(invocation)));
    return true;
}

std::expected<std::string, std::string> string_argument(const platform::Invocation& invocation,
                                                        std::string_view key) {
    const auto& args = invocation.args();
    auto found = args.is_object() ? args.find(key) : args.end();
    // Arguments that are not an object are reported as a missing key too.
    if (!args.is_object() || found == args.end()) {
        return std::unexpected(fmt::format("command {} missing required key {}", invocation.command(), key));
    }
    // A key that is present but null is a type error, not a missing key: "invalid type: null,
    // expected a string".
    if (!found->is_string()) {
        return std::unexpected(fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected a string",
                                           key, invocation.command(), describe(*found)));
    }
    return found->get<std::string>();
}

}  // namespace merrowin::shell
