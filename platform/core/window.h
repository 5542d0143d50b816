// Windows and how they are described before they exist. A `WindowBuilder` is a plain value; the
// host turns it into a `Window` on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

class Window;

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
};

// A built window. Its methods run on the main thread, and hosts check that they do; `label` may be
// read anywhere. A handle outlives the window safely: once the window has closed, every call
// fails or does nothing. The last handle may be let go of on any thread: the host destroys the
// object on the main thread.
class Window {
public:
    virtual ~Window() = default;

    [[nodiscard]] virtual const std::string& label() const = 0;
    [[nodiscard]] virtual bool is_open() const = 0;
    // The top-level page's current URL.
    [[nodiscard]] virtual std::string url() const = 0;
    virtual bool set_title(std::string_view title) = 0;
    [[nodiscard]] virtual std::string title() const = 0;
    virtual bool unminimize() = 0;
    virtual bool show() = 0;
    virtual bool set_focus() = 0;
    // A normal close, as if the user pressed the close button.
    virtual bool request_close() = 0;
    [[nodiscard]] virtual std::optional<Size> inner_size() const = 0;
    [[nodiscard]] virtual BrowserEnvironment environment() const = 0;
};

}  // namespace merrowin::platform
