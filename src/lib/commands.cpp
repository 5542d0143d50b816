/*
 * Starts page commands by name and decodes their string arguments. dispatch_command looks in the
 * App's command list and spawns the matching command as a task; string_argument returns either the
 * text or a message that tells a missing key from a wrong type. The built-in list is empty, so
 * with it every dispatch returns false.
 */
#include "lib/commands.h"

#include <algorithm>

#include <fmt/format.h>

#include "lib/app.h"
#include "platform/core/runtime.h"

namespace merrowin::shell {
namespace {

// How the argument decoder names a value of the wrong type.
std::string describe(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
        case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace

std::span<const Command> shell_commands() { return {}; }

bool dispatch_command(App& app, platform::Invocation& invocation) {
    auto command = std::ranges::find(app.commands, invocation.command(), &Command::name);
    if (command == app.commands.end()) return false;
    // The invocation is moved only once a command is found, so after a false result the caller
    // still holds it whole.
    platform::runtime::spawn(command->run(app, std::move(invocation)));
    return true;
}

std::expected<std::string, std::string> string_argument(const platform::Invocation& invocation,
                                                        std::string_view key) {
    const auto& args = invocation.args();
    auto found = args.is_object() ? args.find(key) : args.end();
    // Arguments that are not an object count as a missing key, not as a wrong type.
    if (!args.is_object() || found == args.end()) {
        return std::unexpected(fmt::format("command {} missing required key {}", invocation.command(), key));
    }
    // A key holding null is present and so lands here. For key "url" of command "open" with the
    // value 5, the text reads "invalid args `url` for command `open`: invalid type: integer `5`,
    // expected a string".
    if (!found->is_string()) {
        return std::unexpected(fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected a string",
                                           key, invocation.command(), describe(*found)));
    }
    return found->get<std::string>();
}

}  // namespace merrowin::shell
