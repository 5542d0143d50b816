/*
 * Puts together the two start scripts and the unbuilt window that carries them. The desktop
 * information is dumped as JSON and pasted into the bootstrap script as a JavaScript object
 * literal.
 */
#include "lib/shell_window.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "platform/core/os.h"

namespace merrowin::shell {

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

std::string bootstrap_script() {
    // In the format string `{{` and `}}` come out as single braces; the lone `{}` inside
    // `Object.freeze` is the one that takes the JSON.
    return fmt::format(
        "if (!('__MERROWIN_DESKTOP__' in window)) {{ Object.defineProperty(window, '__MERROWIN_DESKTOP__', "
        "{{ value: Object.freeze({}) }}); }}",
        desktop_info());
}

std::string close_script() {
    return fmt::format("window.close = () => {{ window.location.href = '{}'; }};", SHELL_CLOSE_URL);
}

platform::WindowBuilder build_shell_window(App&, std::string_view label, std::string_view url) {
    platform::WindowBuilder builder;
    builder.label = std::string(label);
    builder.url = std::string(url);
    builder.init_scripts = {bootstrap_script(), close_script()};
    builder.file_drop = false;
    return builder;
}

}  // namespace merrowin::shell
