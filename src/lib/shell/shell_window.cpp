#include "lib/shell/shell_window.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "lib/keys/shortcuts.h"
#include "lib/navigation/downloads.h"
#include "lib/navigation/navigation.h"
#include "lib/preferences/zoom.h"
#include "lib/recovery/page_recovery.h"
#include "platform/core/os.h"

namespace merrowin::shell {
namespace {

// Popups are shell windows too, equipped here like the main window.
ShellWindowMaker shell_window_maker(App& app) {
    return [&app](std::string_view label, std::string_view url) {
        return build_shell_window(app, label, url);
    };
}

// Holds references to the App's own members, so a zoom change is seen by windows built later.
SharedZoom shared_zoom(App& app) {
    return {.settings = app.settings, .settings_file = app.settings_file};
}

}  // namespace

std::string desktop_info() {
    // nlohmann::json keeps object members sorted by name, which is the order required here.
    nlohmann::json info{
        {"features", {"session"}},
        {"platform", platform::OS_NAME},
        {"shell", SHELL_KIND},
        {"version", config::VERSION},
    };
    return info.dump();
}

// The property cannot be redefined, so without the check a second run in the same window would
// throw. The JSON goes in as an argument, so fmt does not read its braces.
std::string bootstrap_script() {
    return fmt::format(
        "if (!('__MERROWIN_DESKTOP__' in window)) {{ Object.defineProperty(window, '__MERROWIN_DESKTOP__', "
        "{{ value: Object.freeze({}) }}); }}",
        desktop_info());
}

// Turns window.close into a navigation, so a page's wish to close arrives as a target address.
std::string close_script() {
    return fmt::format("window.close = () => {{ window.location.href = '{}'; }};", SHELL_CLOSE_URL);
}

platform::WindowBuilder build_shell_window(App& app, std::string_view label, std::string_view url) {
    platform::WindowBuilder builder;
    builder.label = std::string(label);
    builder.url = std::string(url);
    builder.init_scripts = {bootstrap_script(), close_script()};
    builder.on_navigation = [&app, label = std::string(label)](std::string_view target) {
        return handle_navigation(app.host, label, target);
    };
    builder.on_new_window = [&app](const platform::NewWindowRequest& request) {
        return handle_new_window(app.host, shell_window_maker(app), request);
    };
    builder.on_external_scheme = [&app](std::string_view target) { handle_external_scheme(app.host, target); };
    builder.on_download_requested = [&app](const platform::DownloadRequested& event) {
        return handle_download_requested(app.downloads, event);
    };
    builder.on_download_finished = [&app](const platform::DownloadFinished& event) {
        handle_download_finished(app.host, app.downloads, event);
    };
    builder.file_drop = false;

    builder.zoom = app.settings.zoom;
    builder.developer_tools = config::DEVELOPMENT_BUILD;
    builder.on_load_failed = [&app](platform::Window& window, const platform::LoadFailure& failure) {
        handle_load_failed(app.host, app.recovery, window, failure);
    };
    builder.on_page_loaded = [&app](platform::Window& window) { handle_page_loaded(app.recovery, window); };
    builder.on_web_process_ended = [&app](platform::Window& window, platform::WebProcessEnd reason) {
        handle_web_process_ended(app.host, app.recovery, window, reason);
    };
    builder.on_shortcut = [&app](platform::Window& window, platform::Shortcut shortcut) {
        handle_shortcut(app.host, app.recovery, shared_zoom(app), window, shortcut);
    };
    return builder;
}

}  // namespace merrowin::shell
