// Windows and how they are described before they exist. A `WindowBuilder` is a plain value; the
// host turns it into a `Window` on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/main_thread.h"

namespace merrowin::platform {

// Logical pixels.
struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};
struct Position {
    double x = 0;
    double y = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

// Physical pixels: what the saved window state and the monitors are measured in.
struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
// A connected monitor's rectangle on the virtual screen.
struct Monitor {
    PhysicalPosition position;
    PhysicalSize size;
};

class Window;

// What happens to a built window: its frame moved, its inner size changed, the user (or
// `request_close`) asked it to close, or the session ends; the window still exists when the last
// two are reported.
struct WindowMoved {
    PhysicalPosition position;  // the frame's new top-left corner
};
struct WindowResized {
    PhysicalSize size;  // the new inner size
};
struct WindowCloseRequested {};
// The user's session is ending (log-off, shut-down): the process may be ended as soon as the
// handlers return, without the event loop ending first.
struct WindowSessionEnding {};
using WindowEvent = std::variant<WindowMoved, WindowResized, WindowCloseRequested, WindowSessionEnding>;
using WindowEventHandler = std::function<void(Window&, const WindowEvent&)>;

// The browser environment a webview runs in (process, session, profile). A popup is created in
// its opener's environment; the value is opaque to the shell.
struct BrowserEnvironment {
    std::shared_ptr<void> native;
};

enum class NavigationDecision { Allow, Deny };
enum class DownloadDecision { Allow, Cancel };

// A page asked for a new window (window.open, a link with a target).
struct NewWindowRequest {
    std::string url;  // as the engine parsed it
    std::optional<Size> size;
    std::optional<Position> position;
    BrowserEnvironment opener;
};

struct DownloadRequested {
    std::string url;
    std::filesystem::path destination;  // as the host proposes it
};
struct DownloadFinished {
    std::string url;
    std::optional<std::filesystem::path> path;
    bool success = false;
};

// Each handler is called on the main thread.
using NavigationHandler = std::function<NavigationDecision(std::string_view url)>;
// Returns the window the engine should load the request into, or nothing to refuse it.
using NewWindowHandler = std::function<std::shared_ptr<Window>(const NewWindowRequest&)>;
using DownloadRequestedHandler = std::function<DownloadDecision(const DownloadRequested&)>;
using DownloadFinishedHandler = std::function<void(const DownloadFinished&)>;
using TitleHandler = std::function<void(Window&, std::string_view title)>;
// A page's navigation to a scheme the engine hands to another program ("mailto:", "search-ms:").
using ExternalSchemeHandler = std::function<void(std::string_view url)>;

// Why a top-level load failed, as far as the shell tells failures apart.
enum class LoadFailureKind {
    Cancelled,    // replaced by another navigation, turned into a download, refused by a policy
    Unreachable,  // no network, name not resolved, connection refused or reset, time-out, ...
    Insecure,     // the TLS connection could not be made or its certificate was not trusted
};
struct LoadFailure {
    std::string url;
    LoadFailureKind kind = LoadFailureKind::Unreachable;
    std::string error;  // the engine's text
};

enum class WebProcessEnd { Crashed, ExceededMemoryLimit, Other };

// The keys and gestures a desktop user expects of a page window.
enum class Shortcut { Reload, ZoomIn, ZoomOut, ZoomReset, Print };

using LoadFailedHandler = std::function<void(Window&, const LoadFailure&)>;
// A page (not the shell's failure page) was committed in the top-level frame.
using PageLoadedHandler = std::function<void(Window&)>;
using WebProcessEndedHandler = std::function<void(Window&, WebProcessEnd)>;
using ShortcutHandler = std::function<void(Window&, Shortcut)>;

struct WindowBuilder {
    std::string label;
    std::string url;
    std::string title;
    std::optional<Size> inner_size;
    std::optional<Size> min_inner_size;
    std::optional<Position> position;
    bool centered = false;
    std::optional<BrowserEnvironment> environment;
    // Run at the start of every document of the top-level frame, in order, before page scripts.
    std::vector<std::string> init_scripts;
    bool file_drop = true;

    // Unset handlers leave the engine's defaults: navigations are allowed, and so on.
    NavigationHandler on_navigation;
    NewWindowHandler on_new_window;
    DownloadRequestedHandler on_download_requested;
    DownloadFinishedHandler on_download_finished;
    TitleHandler on_title_changed;
    // Set: the engine neither launches another program for a page's navigation nor asks the user
    // whether to; the handler decides. (Hosts whose engine launches none never call it.)
    ExternalSchemeHandler on_external_scheme;

    // The page's zoom factor (1 = 100 %).
    double zoom = 1.0;
    // The engine's developer tools (the inspector and its context-menu entry).
    bool developer_tools = false;
    LoadFailedHandler on_load_failed;
    PageLoadedHandler on_page_loaded;
    WebProcessEndedHandler on_web_process_ended;
    ShortcutHandler on_shortcut;
};

// A built window. Its methods run on the main thread, which each checks; `label` may be read
// anywhere. A handle outlives the window safely: once the window has closed, every call fails or
// does nothing, and a backend's hook is never reached. The last handle may be let go of on any
// thread: the host destroys the object on the main thread.
//
// The public methods are the shared rules (the thread, the closed window's answer); each backend
// writes only the protected `*_impl` hooks, which run on the main thread with the window open.
class Window {
public:
    virtual ~Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    [[nodiscard]] const std::string& label() const { return label_; }
    [[nodiscard]] bool is_open() const;
    // The top-level page's current URL.
    [[nodiscard]] std::string url() const;
    bool set_title(std::string_view title);
    [[nodiscard]] std::string title() const;
    bool unminimize();
    bool show();
    bool set_focus();
    // A normal close, as if the user pressed the close button.
    bool request_close();
    [[nodiscard]] std::optional<Size> inner_size() const;
    [[nodiscard]] BrowserEnvironment environment() const;

    // Page recovery and the page's view.
    bool load_url(std::string_view url);
    bool reload();
    // Replaces the page with the shell's own HTML while url() keeps the address that failed. The
    // page has no command access, and the next load replaces it.
    bool show_failure_page(std::string_view html);
    [[nodiscard]] bool showing_failure_page() const;
    bool set_zoom(double factor);
    // Opens the system's print dialog for the page.
    bool print();

    // Geometry and state in physical pixels. A query gives nothing and a change gives false when
    // the host cannot answer or the window has closed.
    [[nodiscard]] std::optional<std::vector<Monitor>> monitors() const;
    // The top-left corner of the frame (title bar and borders included).
    [[nodiscard]] std::optional<PhysicalPosition> frame_position() const;
    [[nodiscard]] std::optional<PhysicalSize> physical_inner_size() const;
    [[nodiscard]] std::optional<bool> is_maximized() const;
    [[nodiscard]] std::optional<bool> is_minimized() const;
    [[nodiscard]] std::optional<bool> is_visible() const;
    [[nodiscard]] std::optional<bool> is_decorated() const;
    [[nodiscard]] std::optional<bool> is_fullscreen() const;
    bool set_decorated(bool decorated);
    bool move_frame(PhysicalPosition position);
    bool set_physical_inner_size(PhysicalSize size);
    bool maximize();
    bool set_fullscreen(bool fullscreen);
    // Adds a listener for the window's events, kept until the window closes.
    void watch_events(WindowEventHandler handler);

protected:
    // `main_thread` is the host's: the one every call must come from.
    Window(std::string label, MainThread main_thread) : label_(std::move(label)), main_thread_(main_thread) {}

    [[nodiscard]] const MainThread& main_thread() const { return main_thread_; }

    // The hooks: each is called on the main thread, and (but for is_open_impl) only while
    // is_open_impl() is true. A change answers whether it was made.
    [[nodiscard]] virtual bool is_open_impl() const = 0;
    [[nodiscard]] virtual std::string url_impl() const = 0;
    virtual bool set_title_impl(std::string_view title) = 0;
    [[nodiscard]] virtual std::string title_impl() const = 0;
    virtual bool unminimize_impl() = 0;
    virtual bool show_impl() = 0;
    virtual bool set_focus_impl() = 0;
    virtual bool request_close_impl() = 0;
    [[nodiscard]] virtual std::optional<Size> inner_size_impl() const = 0;
    [[nodiscard]] virtual BrowserEnvironment environment_impl() const = 0;
    virtual bool load_url_impl(std::string_view url) = 0;
    virtual bool reload_impl() = 0;
    virtual bool show_failure_page_impl(std::string_view html) = 0;
    [[nodiscard]] virtual bool showing_failure_page_impl() const = 0;
    virtual bool set_zoom_impl(double factor) = 0;
    virtual bool print_impl() = 0;
    [[nodiscard]] virtual std::optional<std::vector<Monitor>> monitors_impl() const = 0;
    [[nodiscard]] virtual std::optional<PhysicalPosition> frame_position_impl() const = 0;
    [[nodiscard]] virtual std::optional<PhysicalSize> physical_inner_size_impl() const = 0;
    [[nodiscard]] virtual std::optional<bool> is_maximized_impl() const = 0;
    [[nodiscard]] virtual std::optional<bool> is_minimized_impl() const = 0;
    [[nodiscard]] virtual std::optional<bool> is_visible_impl() const = 0;
    [[nodiscard]] virtual std::optional<bool> is_decorated_impl() const = 0;
    [[nodiscard]] virtual std::optional<bool> is_fullscreen_impl() const = 0;
    virtual bool set_decorated_impl(bool decorated) = 0;
    virtual bool move_frame_impl(PhysicalPosition position) = 0;
    virtual bool set_physical_inner_size_impl(PhysicalSize size) = 0;
    virtual bool maximize_impl() = 0;
    virtual bool set_fullscreen_impl(bool fullscreen) = 0;
    virtual void watch_events_impl(WindowEventHandler handler) = 0;

private:
    // On the main thread (or the program ends) and still open.
    [[nodiscard]] bool open_here(std::source_location where = std::source_location::current()) const;

    std::string label_;
    MainThread main_thread_;
};

}  // namespace merrowin::platform
