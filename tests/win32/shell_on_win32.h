// The shell on the real Win32 host for the webview tests: the host as the shell reaches it (URLs
// handed to the system and files revealed are recorded instead), a command the page may call, and
// the permission table and dispatcher as the program installs them.
#pragma once

// Asio (through the shell) needs winsock2.h before windows.h.
#include <winsock2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/permissions.h"
#include "lib/shell/app.h"
#include "lib/shell/commands.h"
#include "platform/win32/win32_host.h"

namespace merrowin::platform::win32 {

// The Win32 host, but URLs handed to the system and files revealed are recorded instead.
class RecordingHost final : public Win32Host {
public:
    explicit RecordingHost(EnvironmentFactory factory) : Win32Host(std::move(factory)) {}

    std::vector<std::string> opened;
    std::vector<std::filesystem::path> revealed;
    std::function<void()> on_reveal;

private:
    std::expected<void, std::string> open_url_impl(std::string_view url) override {
        opened.emplace_back(url);
        return {};
    }
    std::expected<void, std::string> reveal_file_impl(const std::filesystem::path& path) override {
        // The blocking pool's thread: the test reads it back on the main thread.
        post([this, path] {
            revealed.push_back(path);
            if (on_reveal) on_reveal();
        });
        return {};
    }
};

// A command the page may call, standing in for the login commands: it answers with its arguments.
inline const shell::Command ECHO{"session_refresh", [](Invocation invocation) -> asio::awaitable<void> {
                                     invocation.resolve(nlohmann::json{{"args", invocation.args()}});
                                     co_return;
                                 }};

// The permission table and the dispatcher, as the program installs them.
inline void install_commands(Host& host, shell::App& app) {
    host.set_commands(
        [table = config::PermissionTable::built_in()](std::string_view command, const Caller& caller) {
            return table.allows(command, caller.window_label, caller.webview_label, caller.url,
                                caller.failure_page);
        },
        [&app](Invocation& invocation) { return shell::dispatch_command(app.commands, invocation); });
}

// A bridge request as the page script posts it.
inline std::string request(std::string_view id, std::string_view command, std::string_view args = "{}") {
    return nlohmann::json{{"id", id}, {"command", command}, {"args", args}}.dump();
}

}  // namespace merrowin::platform::win32
