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

class RecordingHost final : public Host {
public:
    explicit RecordingHost(Win32Host& host) : host_(host) {}
    std::expected<void, std::string> run(std::function<std::expected<void, std::string>()> ready) override {
        return host_.run(std::move(ready));
    }
    void set_commands(CommandGate gate, CommandHandler handler) override {
        host_.set_commands(std::move(gate), std::move(handler));
    }
    std::expected<std::shared_ptr<Window>, std::string> build_window(WindowBuilder builder) override {
        return host_.build_window(std::move(builder));
    }
    std::shared_ptr<Window> find_window(std::string_view label) override { return host_.find_window(label); }
    void post(std::function<void()> work) override { host_.post(std::move(work)); }
    void message_box(MessageBoxRequest box, MessageBoxAnswer answer) override {
        host_.message_box(std::move(box), std::move(answer));
    }
    std::expected<void, std::string> open_url(std::string_view url) override {
        opened.emplace_back(url);
        return {};
    }
    std::expected<void, std::string> reveal_file(const std::filesystem::path& path) override {
        // The blocking pool's thread: the test reads it back on the main thread.
        host_.post([this, path] {
            revealed.push_back(path);
            if (on_reveal) on_reveal();
        });
        return {};
    }
    [[noreturn]] void end_process(int status) override { host_.end_process(status); }
    void after(std::chrono::milliseconds delay, std::function<void()> work) override {
        host_.after(delay, std::move(work));
    }
    void on_network_back(std::function<void()> back) override { host_.on_network_back(std::move(back)); }
    void set_spell_checking(std::vector<std::string> languages) override {
        host_.set_spell_checking(std::move(languages));
    }

    std::vector<std::string> opened;
    std::vector<std::filesystem::path> revealed;
    std::function<void()> on_reveal;

private:
    Win32Host& host_;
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
