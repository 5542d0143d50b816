// A page's command request as the WebKitGTK bridge hands it to the host: JSON text with the
// window's secret, whether the frame is the top-level one, the frame's location, the command name
// and the page's arguments as JSON text. Each input goes the host's way: the message is read by the
// host's own reader (which must read it as a full JSON reading does), the built-in permission table decides for the main window at the location the
// message names, and only then are the arguments parsed and read by the shell's argument decoder.
// The answer is packed as JSON text, as the bridge sends it. Nothing may crash, and a call is
// answered exactly once.
// Run: cmake --preset fuzz && cmake --build --preset fuzz --target command_request_fuzz &&
// mkdir -p build/fuzz/corpus/command_request && build/fuzz/fuzz/lib/command_request_fuzz
// -max_total_time=600 build/fuzz/corpus/command_request fuzz/lib/seeds/command_request
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "config/permissions.h"
#include "lib/shell/commands.h"
#include "platform/core/command.h"
#include "platform/core/command_args.h"
#include "platform/core/bridge_message.h"

using nlohmann::json;

namespace {

// The message as a full JSON reading gives it, for the host's quicker reader to be held to.
merrowin::platform::BridgeMessage read_fully(std::string_view text) {
    merrowin::platform::BridgeMessage read;
    auto message = json::parse(text, nullptr, false);
    if (!message.is_object()) return read;
    auto member = [&](const char* key) {
        auto found = message.find(key);
        return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    read.id = member("id");
    read.secret = member("secret");
    read.location = member("location");
    read.command = member("command");
    read.args = member("args");
    auto top = message.find("top");
    read.top = top != message.end() && top->is_boolean() && top->get<bool>();
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace merrowin;
    static const config::PermissionTable table = config::PermissionTable::built_in();

    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = platform::parse_bridge_message(text);
    auto full = read_fully(text);
    if (message.id != full.id || message.secret != full.secret || message.top != full.top ||
        message.location != full.location || message.command != full.command || message.args != full.args) {
        __builtin_trap();
    }
    platform::Caller caller{std::string(config::MAIN_WINDOW_LABEL), std::string(config::MAIN_WINDOW_LABEL),
                            message.location, false};
    int answers = 0;
    auto respond = [&answers](bool ok, std::string payload) {
        ++answers;
        // What the bridge sends back: JSON text without raw NULs, whatever the payload holds.
        std::string text = ok ? payload : json(payload).dump(-1, ' ', false, json::error_handler_t::replace);
        if (text.find('\0') != std::string::npos) __builtin_trap();
    };
    platform::route_command(
        [](std::string_view name, const platform::Caller& from) {
            return table.allows(name, from.window_label, from.webview_label, from.url, from.failure_page);
        },
        [](platform::Invocation& invocation) {
            // The login commands' argument decoding, without their bodies (the credential store and
            // the API are no part of this).
            if (invocation.command() == "session_store") {
                auto token = shell::string_argument(invocation, "refreshToken");
                if (!token) {
                    invocation.reject(token.error());
                    return true;
                }
            } else if (invocation.command() != "session_refresh" && invocation.command() != "session_clear") {
                return false;
            }
            invocation.resolve(invocation.args());
            return true;
        },
        std::move(message.command), [&message] { return platform::parse_command_args(message.args); },
        std::move(caller), respond);
    if (answers != 1) __builtin_trap();
    return 0;
}
