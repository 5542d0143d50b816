// The webview engine as the Win32 host sees it: one environment per process, and a controller per
// window that the environment creates asynchronously. The host takes the environment's factory as
// a parameter, so that its tests run real windows against a stand-in while the program runs
// WebView2 (make_webview2_environment in webview2_environment.cpp).
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/window.h"

namespace merrowin::platform::win32 {

class WebviewController;

// Settings a controller gets when it is created, before its first navigation.
struct ControllerSettings {
    bool developer_tools = false;
};

// A page's request for a new window, waiting for the window the shell builds for it. The window
// that adopts it calls `fill` once: with its controller once the controller's start-up scripts are
// in (the engine then loads the request into it and the page's `window.open` gets it), or with
// null when the window could not take it (the request is then refused).
struct NewWindowSlot {
    std::function<void(WebviewController* controller)> fill;
    bool adopted = false;
    bool filled = false;
    void fill_once(WebviewController* controller) {
        if (filled) return;
        filled = true;
        if (fill) fill(controller);
    }
};

class WebviewEnvironment;

// What a `BrowserEnvironment` holds on this backend: the engine's environment, and for a window
// built for a page's request, that request.
struct EnvironmentHandle {
    std::shared_ptr<WebviewEnvironment> engine;
    std::shared_ptr<NewWindowSlot> new_window;
};

// A top-level navigation that did not end in a page, as the engine reports it.
struct NavigationError {
    LoadFailureKind kind = LoadFailureKind::Unreachable;
    std::string text;
};

// What a webview reports about its page, in the engine-neutral terms of the seam; the window
// implements it, and the engine's glue translates its events into these calls (for WebView2,
// webview2_page.h). Main thread.
class PageEvents {
public:
    virtual ~PageEvents() = default;

    // The top-level document posted a message: the engine's account of the sender's address, and
    // the text (none when the page posted something other than a string).
    virtual void web_message(std::string_view source, std::optional<std::string_view> text) = 0;
    // A navigation of the top-level document (`id` the engine's) is about to start; false stops it.
    virtual bool navigation_starting(std::uint64_t id, std::string_view url) = 0;
    // The navigation `id` has put a new top-level document in place of the one shown (before any
    // of its scripts ran); changes of address within a document (history.pushState, fragments)
    // are not reported.
    virtual void document_committed(std::uint64_t id) = 0;
    // It ended: in a page (no error) or not.
    virtual void navigation_completed(std::uint64_t id, std::optional<NavigationError> error) = 0;
    virtual void title_changed(std::string_view title) = 0;
    // A page asks for a new window; the window built for it (if any) adopts `slot`.
    virtual void new_window_requested(NewWindowRequest request, std::shared_ptr<NewWindowSlot> slot) = 0;
    // A download is starting to `path`: what to call when it ends, or none to cancel it.
    virtual std::optional<DownloadFinishedHandler> download_starting(std::string_view url,
                                                                     const std::filesystem::path& path) = 0;
    // The page would have `url` handed to another program (the engine asks the user first): true
    // when the window has decided, and the engine then neither asks nor launches anything.
    virtual bool external_scheme(std::string_view url) = 0;
    // The process that renders the top-level document ended.
    virtual void render_process_ended(WebProcessEnd reason) = 0;
    // The engine's browser process ended: the webview is dead.
    virtual void browser_process_ended() = 0;
    // A key the shell handles; called while the engine waits for the answer, so the work is posted.
    virtual void shortcut(Shortcut shortcut) = 0;
    // The engine changed the page's zoom itself (Ctrl+wheel).
    virtual void zoom_changed(double factor) = 0;
};

// One window's webview. Main thread. Every method after close() does nothing.
class WebviewController {
public:
    virtual ~WebviewController() = default;

    // The webview's rectangle in its window's client area (physical pixels).
    virtual void set_bounds(RECT bounds) = 0;
    // Hidden, the engine stops drawing the page and throttles its timers.
    virtual void set_visible(bool visible) = 0;
    // What the webview shows where the page has not drawn yet (before its first paint).
    virtual void set_background(COLORREF colour) = 0;
    virtual void navigate(std::string_view url) = 0;
    virtual void reload() = 0;
    virtual void set_zoom(double factor) = 0;
    // Gives the keyboard focus to the page (the window having the focus does not).
    virtual void move_focus() = 0;
    // Ends the webview; the window that held it is being destroyed.
    virtual void close() = 0;

    // Reports the page's events to `events` from now until close().
    virtual void watch(std::weak_ptr<PageEvents> events) = 0;
    // Adds a script run at the start of every document, in every frame (a script meant for the
    // top-level document checks that itself), in the order added; `added` runs later, once.
    virtual void add_start_up_script(std::string_view source, std::function<void(bool added)> added) = 0;
    // The top-level document's address, as the engine has it.
    [[nodiscard]] virtual std::string source() const = 0;
    // Sends the top-level document a message (its `message` event) carrying this JSON value.
    virtual void post_json(std::string_view json) = 0;
    // Replaces the page with this HTML, an opaque about:blank document.
    virtual void navigate_to_string(std::string_view html) = 0;
    virtual void print() = 0;
    // The engine's own webview object (ICoreWebView2* for WebView2), which a new-window request
    // is given.
    [[nodiscard]] virtual void* native_webview() const = 0;
};

using ControllerCreated = std::function<void(std::expected<std::unique_ptr<WebviewController>, std::string>)>;

// The process's browser environment. Main thread.
class WebviewEnvironment {
public:
    virtual ~WebviewEnvironment() = default;

    // Starts creating a controller in `window`; `created` runs later on the main thread, once,
    // with it or with the engine's error (also when the window was destroyed first).
    virtual void create_controller(HWND window, const ControllerSettings& settings,
                                   ControllerCreated created) = 0;
};

using EnvironmentCreated =
    std::function<void(std::expected<std::shared_ptr<WebviewEnvironment>, std::string>)>;

// Starts creating the environment; `created` runs later on the main thread, once. Main thread,
// inside a single-threaded COM apartment with a message loop.
using EnvironmentFactory = std::function<void(EnvironmentCreated created)>;

// WebView2: WebView2Loader.dll from the program's own folder, the user data folder under
// `user_data_folder`. A missing loader or runtime is an error whose text names the HRESULT.
[[nodiscard]] EnvironmentFactory webview2_environment_factory(std::wstring user_data_folder);

}  // namespace merrowin::platform::win32
