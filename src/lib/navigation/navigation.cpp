#include "lib/navigation/navigation.h"

#include <algorithm>

#include "config/config.h"
#include "foundation/log/log.h"
#include "foundation/url/url.h"

namespace merrowin::shell {
namespace {

bool is_http(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Whole labels only: "idporten.no" and "x.y.idporten.no" match, "fakeidporten.no" does not.
bool is_in_app_domain(std::string_view host) {
    return std::ranges::any_of(config::IN_APP_DOMAINS, [host](std::string_view domain) {
        // The host must be longer than the domain, or the index would wrap below zero. For
        // "x.idporten.no" (13) and "idporten.no" (11) the index is 13 - 11 - 1 = 1, the dot; for
        // "fakeidporten.no" it is 3, an "e", so there is no match.
        return host == domain ||
               (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.');
    });
}

bool is_browser_scheme(std::string_view scheme) {
    return std::ranges::find(BROWSER_SCHEMES, scheme) != BROWSER_SCHEMES.end();
}

enum class Outcome { Popup, SystemBrowser, Deny };

Outcome sort_new_window(const url::Url& target, bool size_requested) {
    auto scheme = target.scheme();
    if (scheme == "blob" || scheme == "about") return Outcome::Popup;
    if (is_http(scheme)) {
        if (size_requested) return Outcome::Popup;
        if (target.origin() == config::web_app_url().origin()) return Outcome::Popup;
        if (auto host = target.host(); host && is_in_app_domain(*host)) return Outcome::Popup;
    }
    if (is_browser_scheme(scheme)) return Outcome::SystemBrowser;
    return Outcome::Deny;
}

void open_in_system_browser(platform::Host& host, const url::Url& target, const std::string& log_label) {
    log::info(log::TARGET_SHELL, "opening {} in the system browser", log_label);
    if (auto opened = host.open_url(target.href()); !opened) {
        log::error(log::TARGET_SHELL, "could not open {} in the system browser: {}", log_label, opened.error());
    }
}

}  // namespace

std::string log_label(const url::Url& target) {
    return std::string(target.scheme()) + "://" + std::string(target.host().value_or(""));
}

platform::NavigationDecision handle_navigation(platform::Host& host, std::string_view label,
                                               std::string_view url) {
    if (url != SHELL_CLOSE_URL) return platform::NavigationDecision::Allow;
    if (label != config::MAIN_WINDOW_LABEL) {
        // The window may be gone by now, so a label that finds nothing is ignored.
        if (auto window = host.find_window(label)) window->request_close();
    }
    // Denied for the main window too: the address is a signal, not a page to load.
    return platform::NavigationDecision::Deny;
}

std::shared_ptr<platform::Window> handle_new_window(platform::Host& host, const ShellWindowMaker& make_window,
                                                    const platform::NewWindowRequest& request) {
    // An empty target is a new window on about:blank, as in browsers (window.open(), or a sign-in
    // window opened empty and sent somewhere afterwards).
    auto target =
        url::parse(request.url.empty() ? std::string_view(ABOUT_BLANK) : std::string_view(request.url));
    if (!target) return nullptr;
    std::string log_label = shell::log_label(*target);

    switch (sort_new_window(*target, request.size.has_value())) {
        case Outcome::Popup: {
            auto popup = open_popup(host, make_window, request, log_label);
            return popup ? *popup : nullptr;
        }
        case Outcome::SystemBrowser:
            open_in_system_browser(host, *target, log_label);
            return nullptr;
        case Outcome::Deny:
            return nullptr;
    }
    return nullptr;
}

void handle_external_scheme(platform::Host& host, std::string_view url) {
    auto target = url::parse(url);
    if (!target) return;
    std::string log_label = shell::log_label(*target);
    if (is_browser_scheme(target->scheme())) {
        open_in_system_browser(host, *target, log_label);
        return;
    }
    log::info(log::TARGET_SHELL, "refused to hand {} to another program", log_label);
}

std::expected<std::shared_ptr<platform::Window>, std::string> open_popup(
    platform::Host& host, const ShellWindowMaker& make_window, const platform::NewWindowRequest& request,
    std::string_view log_label) {
    log::info(log::TARGET_SHELL, "opening a popup for {}", log_label);
    // fetch_add returns the old value: the first popup is "popup-0", the next "popup-1". A failed
    // build uses up its number too.
    auto label = "popup-" + std::to_string(NEXT_POPUP_ID.fetch_add(1));

    // The popup is built on about:blank, not on request.url; nothing here loads the target itself.
    auto builder = make_window(label, ABOUT_BLANK);
    builder.title = std::string(config::PRODUCT_NAME);
    builder.inner_size = POPUP_INNER_SIZE;
    if (request.position) builder.position = request.position;
    // Replaces the default 900 by 760 set above; without a requested position the maker's own
    // stays.
    if (request.size) builder.inner_size = request.size;
    builder.environment = request.opener;
    builder.on_title_changed = [](platform::Window& window, std::string_view title) { window.set_title(title); };

    auto window = host.build_window(std::move(builder));
    if (!window) log::error(log::TARGET_SHELL, "could not open a popup for {}: {}", log_label, window.error());
    return window;
}

}  // namespace merrowin::shell
