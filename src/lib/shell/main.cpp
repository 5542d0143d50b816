// The process entry: claims the single instance, reads the saved window state, starts the log,
// builds the host and runs the event loop until the last shell window has closed; then saves the
// window state.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/config.h"
#include "config/permissions.h"
#include "lib/shell/app.h"
#include "lib/shell/setup.h"
#include "lib/window_state/window_state.h"
#include "log/log_setup.h"
#include "platform/core/folders.h"
#include "platform/core/native_host.h"
#include "platform/core/single_instance.h"

namespace {

using namespace merrowin;

// Ends the process at once: work still in progress on other threads is not waited for.
[[noreturn]] void end_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

[[noreturn]] void fail_start(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    end_process(1);
}

std::string current_directory() {
    std::error_code error;
    auto path = std::filesystem::current_path(error);
    return error ? std::string() : path.string();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);

    auto instance = platform::claim_instance(config::APP_IDENTIFIER, shell::handover_data(current_directory(), args) + '\0');
    if (!instance) fail_start(fmt::format("error while running Merrowin: {}", instance.error()));
    if (std::holds_alternative<platform::HandedOver>(*instance)) end_process(0);
    auto& instance_lock = std::get<std::unique_ptr<platform::InstanceLock>>(*instance);

    shell::WindowState window_state(platform::roaming_data_dir() / std::string(config::APP_IDENTIFIER) /
                                    std::string(shell::WINDOW_STATE_FILE_NAME));

    auto log_folder = platform::local_data_dir() / std::string(config::APP_IDENTIFIER) / "logs";
    if (auto started = log::start_logging(log_folder, std::string(config::PRODUCT_NAME) + ".log"); !started) {
        fail_start(fmt::format("error while running Merrowin: {}", started.error()));
    }
    platform::route_toolkit_messages_to_log();

    auto host = platform::make_native_host(argc, argv, config::APP_IDENTIFIER);
    if (!host) fail_start(fmt::format("error while running Merrowin: {}", host.error()));

    shell::App app{.host = **host, .downloads = {}, .window_state = &window_state};
    app.settings_file = platform::roaming_data_dir() / std::string(config::APP_IDENTIFIER) / shell::SETTINGS_FILE_NAME;
    app.host.set_commands(
        [table = config::PermissionTable::built_in()](std::string_view command, const platform::Caller& caller) {
            return table.allows(command, caller.window_label, caller.webview_label, caller.url, caller.failure_page);
        },
        [&app](platform::Invocation& invocation) { return shell::dispatch_command(app, invocation); });
    instance_lock->listen([&app](std::string_view) { shell::focus_main_window(app); });

    if (auto ran = app.host.run([&app] { return shell::setup_shell(app); }); !ran) {
        fail_start(fmt::format("Failed to setup app: {}", ran.error()));
    }
    window_state.save(app.host);
    end_process(0);
}
