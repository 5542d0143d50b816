/*
 * Brings up the main window on a running host, brings it forward again on request, and joins the
 * text for a hand-over between instances.
 */
#include "lib/shell/setup.h"

#include "config/config.h"
#include "lib/preferences/spelling.h"
#include "lib/recovery/page_recovery.h"
#include "lib/shell/shell_window.h"
#include "foundation/log/log.h"
#include "platform/core/languages.h"
#include "platform/core/os.h"

namespace merrowin::shell {

std::expected<void, std::string> setup_shell(App& app) {
    // Settings come first because build_shell_window copies the saved zoom into the builder.
    if (!app.settings_file.empty()) app.settings = load_settings(app.settings_file);
    app.host.set_spell_checking(spelling_languages(platform::preferred_ui_languages()));
    app.host.on_network_back([&app] { handle_network_back(app.host, app.recovery); });

    auto builder = build_shell_window(app, config::MAIN_WINDOW_LABEL, config::web_app_url().href());
    builder.title = std::string(config::PRODUCT_NAME);
    builder.inner_size = MAIN_INNER_SIZE;
    builder.min_inner_size = MAIN_MIN_INNER_SIZE;
    builder.centered = true;
    auto window = app.host.build_window(std::move(builder));
    // A failed build returns before the start line is logged and before the update task starts.
    if (!window) return std::unexpected(window.error());
    if (app.window_state) app.window_state->window_ready(**window);

    log::info(log::TARGET_SHELL, "Merrowin {} started on {}", config::VERSION, platform::OS_NAME);
    app.start_updates(app.host);
    return {};
}

void focus_main_window(platform::Host& host) {
    auto window = host.find_window(config::MAIN_WINDOW_LABEL);
    if (!window) return;
    // Focus comes last, once the window is restored and visible.
    window->unminimize();
    window->show();
    window->set_focus();
}

// An unknown directory leaves the first field empty: "" with "app" and "x" gives "|app|x".
std::string handover_data(std::string_view working_directory, const std::vector<std::string>& args) {
    std::string data(working_directory);
    for (const auto& arg : args) {
        data += '|';
        data += arg;
    }
    return data;
}

}  // namespace merrowin::shell
