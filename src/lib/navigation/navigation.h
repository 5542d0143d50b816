// What happens when a page navigates or asks for a new window: the web app and its sign-in
// providers stay inside the shell (popups), other sites, mail and phone links go to the OS.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/url/url.h"
#include "platform/core/host.h"
#include "platform/core/window.h"

namespace merrowin::shell {

inline constexpr std::array<std::string_view, 4> BROWSER_SCHEMES = {"http", "https", "mailto", "tel"};

// The private URL through which a page asks for its window to be closed.
inline constexpr std::string_view SHELL_CLOSE_URL = "merrowin-shell://close";

inline constexpr platform::Size POPUP_INNER_SIZE{900, 760};

// A popup's first page; also what an empty new-window target means.
inline constexpr std::string_view ABOUT_BLANK = "about:blank";

// Taken by each popup, never given back.
inline std::atomic<std::uint32_t> NEXT_POPUP_ID{0};

// An unbuilt window with everything a shell window has (its page handlers among them), for the
// label and first URL; a popup is one with its own settings added. The shell gives its own.
using ShellWindowMaker = std::function<platform::WindowBuilder(std::string_view label, std::string_view url)>;

// How log lines name a target: its scheme and host only ("https://example.org", "mailto://").
[[nodiscard]] std::string log_label(const url::Url& target);

// Allows every navigation except to SHELL_CLOSE_URL, which closes a popup and is ignored in the
// main window.
[[nodiscard]] platform::NavigationDecision handle_navigation(platform::Host& host, std::string_view label,
                                                             std::string_view url);

// Sorts a new-window request: a popup window (returned), the system browser or nothing (null).
// An empty URL counts as "about:blank".
[[nodiscard]] std::shared_ptr<platform::Window> handle_new_window(platform::Host& host,
                                                                  const ShellWindowMaker& make_window,
                                                                  const platform::NewWindowRequest& request);

// A page's navigation that the engine would hand to another program: mail and phone links (any of
// BROWSER_SCHEMES) go to the system as a new window for them would; every other scheme is refused
// with a line naming it, so that no page can start another program of the user's.
void handle_external_scheme(platform::Host& host, std::string_view url);

// Builds a popup for the request; `log_label` names its target in the log.
[[nodiscard]] std::expected<std::shared_ptr<platform::Window>, std::string> open_popup(
    platform::Host& host, const ShellWindowMaker& make_window, const platform::NewWindowRequest& request,
    std::string_view log_label);

}  // namespace merrowin::shell
