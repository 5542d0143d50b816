// The start-up sequence every system's process entry runs: claims the single instance, reads the
// saved window state, starts the log, builds the host and runs the event loop until the last shell
// window has closed; then saves the window state. A start that fails says so on standard error and,
// where a display is there, in a box.
#include "lib/shell/entry.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/config.h"
#include "config/permissions.h"
#include "foundation/log/log_setup.h"
#include "language/language.h"
#include "lib/shell/app.h"
#include "lib/shell/runtime_setup.h"
#include "lib/shell/setup.h"
#include "lib/shell/start_failure.h"
#include "lib/window_state/window_state.h"
#include "platform/core/engine_setup.h"
#include "platform/core/folders.h"
#include "platform/core/native_host.h"
#include "platform/core/single_instance.h"

namespace merrowin::shell {

using namespace platform;

namespace {

void print_error(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
}

// A GUI start has no standard error to read: a box tells the user too, with the log's path once
// the log exists.
void show_failure(std::string_view message, const std::optional<std::filesystem::path>& log) {
    show_start_failure(start_failure_box(language::prefers_norwegian(), message, log));
}

[[noreturn]] void fail_start(std::string_view message,
                             const std::optional<std::filesystem::path>& log = std::nullopt) {
    print_error(message);
    show_failure(message, log);
    end_process_now(1);
}

std::string current_directory() {
    std::error_code error;
    auto path = std::filesystem::current_path(error);
    if (error) return {};
    auto utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

// The engine could not start, which a GUI start would never show on standard error: a box says
// so, while the loop keeps serving the window messages (a later start still hands over), and the
// process ends when it is answered. Where the engine is not installed and the system can install
// it, the box offers that instead; the start that follows an install is a new process, which
// `release_instance` lets claim the single instance.
[[noreturn]] void fail_without_engine(Host& host, const std::string& error,
                                      std::function<void()> release_instance) {
    const bool norwegian = language::prefers_norwegian();
    auto setup = engine_setup();
    (void)host.run([&]() -> std::expected<void, std::string> {
        if (!setup) {
            host.message_box(webview_missing_box(norwegian, error), [&host](bool) { host.end_process(1); });
            return {};
        }
        RuntimeSetupSteps steps{
            .download =
                [] {
                    return download_runtime_installer(std::string(config::build::WEBVIEW2_BOOTSTRAPPER_URL),
                                                      "MicrosoftEdgeWebview2Setup.exe");
                },
            .install =
                [install = setup->install](const std::filesystem::path& installer) {
                    return install(installer, config::build::WEBVIEW2_BOOTSTRAPPER_SIGNER);
                },
            .start_again =
                [start_again = setup->start_again, release_instance = std::move(release_instance)] {
                    release_instance();
                    return start_again();
                },
        };
        offer_runtime_setup(host, norwegian, error, std::move(steps));
        return {};
    });
    end_process_now(1);
}

}  // namespace

void run_program(std::vector<std::string> args) {
    auto instance =
        claim_instance(config::APP_IDENTIFIER, handover_data(current_directory(), args) + '\0');
    if (!instance) fail_start(fmt::format("error while running Merrowin: {}", instance.error()));
    if (std::holds_alternative<HandedOver>(*instance)) end_process_now(0);
    auto& instance_lock = std::get<std::unique_ptr<InstanceLock>>(*instance);

    // Without a roaming folder the window state is neither restored nor saved, and the settings
    // are not kept: the shell still runs.
    auto roaming = roaming_data_dir();
    std::optional<WindowState> window_state;
    if (roaming) {
        window_state.emplace(*roaming / std::string(config::APP_IDENTIFIER) /
                             std::string(WINDOW_STATE_FILE_NAME));
    }

    auto local = local_data_dir();
    if (!local) fail_start(fmt::format("error while running Merrowin: {}", local.error()));
    auto log_folder = *local / std::string(config::APP_IDENTIFIER) / "logs";
    const std::string log_name = std::string(config::PRODUCT_NAME) + ".log";
    if (auto started = log::start_logging(log_folder, log_name); !started) {
        fail_start(fmt::format("error while running Merrowin: {}", started.error()));
    }
    const std::filesystem::path log_file = log_folder / log_name;
    route_toolkit_messages_to_log();

    auto host = make_native_host(config::APP_IDENTIFIER);
    if (!host) fail_start(fmt::format("error while running Merrowin: {}", host.error()), log_file);

    App app{.host = **host, .downloads = {}, .window_state = window_state ? &*window_state : nullptr};
    if (roaming)
        app.settings_file = *roaming / std::string(config::APP_IDENTIFIER) / SETTINGS_FILE_NAME;
    app.host.set_commands(
        [table = config::PermissionTable::built_in()](std::string_view command, const Caller& caller) {
            return table.allows(command, caller.window_label, caller.webview_label, caller.url,
                                caller.failure_page);
        },
        [&app](Invocation& invocation) { return dispatch_command(app.commands, invocation); });
    // A hand-over may arrive inside another process's SendMessage: the focus waits for the loop.
    instance_lock->listen(
        [&app](std::string_view) { app.host.post([&app] { focus_main_window(app.host); }); });

    if (auto ran = app.host.run([&app] { return setup_shell(app); }); !ran) {
        print_error(fmt::format("Failed to setup app: {}", ran.error()));
        if (app.host.webview_engine_missing()) {
            fail_without_engine(app.host, ran.error(), [&instance_lock] { instance_lock.reset(); });
        }
        show_failure(fmt::format("Failed to setup app: {}", ran.error()), log_file);
        end_process_now(1);
    }
    if (window_state) window_state->save(app.host);
    end_process_now(0);
}

}  // namespace merrowin::shell
