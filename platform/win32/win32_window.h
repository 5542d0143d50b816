// A shell window on Win32: a top-level window whose client area holds the webview controller,
// which arrives after the window exists (WebView2 creates it asynchronously). Calls made before it
// arrives are kept and applied when it does. Implemented in win32_window.cpp (the window, its
// procedure and the webview) and window_geometry.cpp (geometry and state for the window-state
// facility). Internal to this backend.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/window.h"
#include "platform/win32/webview_environment.h"

namespace merrowin::platform::win32 {

class Win32Host;

class Win32Window final : public Window, public std::enable_shared_from_this<Win32Window> {
public:
    // Creates the window hidden, sized for its DPI and centred on its monitor when asked; the
    // caller shows it. Main thread.
    static std::expected<std::shared_ptr<Win32Window>, std::string> create(Win32Host& host,
                                                                           WindowBuilder builder);
    ~Win32Window() override;
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    [[nodiscard]] HWND handle() const { return window_; }
    // A message box belongs to this window: the window takes no input until the last such box is
    // answered. Gives the frame to centre the box over, when the window is on screen. Main thread.
    std::optional<RECT> hold_for_box();
    // The box is answered: the window takes input again, and comes forward after the last one.
    void release_from_box();
    // The controller has been asked for (or has arrived).
    [[nodiscard]] bool has_webview() const { return controller_ != nullptr; }

    const std::string& label() const override { return builder_.label; }
    bool is_open() const override { return window_ != nullptr; }
    std::string url() const override;
    bool set_title(std::string_view title) override;
    std::string title() const override;
    bool unminimize() override;
    bool show() override;
    bool set_focus() override;
    bool request_close() override;
    std::optional<Size> inner_size() const override;
    BrowserEnvironment environment() const override;
    bool load_url(std::string_view url) override;
    bool reload() override;
    bool show_failure_page(std::string_view html) override;
    bool showing_failure_page() const override { return false; }
    bool set_zoom(double factor) override;
    bool print() override;

    // window_geometry.cpp
    std::optional<std::vector<Monitor>> monitors() const override;
    std::optional<PhysicalPosition> frame_position() const override;
    std::optional<PhysicalSize> physical_inner_size() const override;
    std::optional<bool> is_maximized() const override;
    std::optional<bool> is_minimized() const override;
    std::optional<bool> is_visible() const override;
    std::optional<bool> is_decorated() const override;
    std::optional<bool> is_fullscreen() const override;
    bool set_decorated(bool decorated) override;
    bool move_frame(PhysicalPosition position) override;
    bool set_physical_inner_size(PhysicalSize size) override;
    bool maximize() override;
    bool set_fullscreen(bool fullscreen) override;
    void watch_events(WindowEventHandler handler) override;

private:
    Win32Window(Win32Host& host, WindowBuilder builder);
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    void start_webview();
    void webview_arrived(std::unique_ptr<WebviewController> controller);
    void fit_webview();
    void report(const WindowEvent& event);
    void destroyed();

    // window_geometry.cpp
    [[nodiscard]] UINT dpi() const;
    [[nodiscard]] LONG scaled(double logical) const;
    void place_for_dpi();
    // Moves the frame, `width` × `height`, to the middle of its monitor's work area.
    void centre_frame(LONG width, LONG height);
    void limit_size(MINMAXINFO& limits) const;
    void follow_dpi_change(const RECT& suggested);

    Win32Host& host_;
    WindowBuilder builder_;
    HWND window_ = nullptr;
    std::string url_;
    std::string title_;
    // Arrives after the window exists; until then navigation waits in pending_url_.
    std::unique_ptr<WebviewController> controller_;
    std::optional<std::string> pending_url_;
    bool pending_reload_ = false;
    std::vector<WindowEventHandler> watchers_;
    int boxes_held_ = 0;
    // A window built centred stays centred through size changes until it is first shown or moved,
    // as a restored size with no usable saved position must be.
    bool centre_until_shown_ = false;
    // The placement and style before full screen, put back when it ends.
    std::optional<WINDOWPLACEMENT> before_fullscreen_;
    LONG_PTR style_before_fullscreen_ = 0;
};

}  // namespace merrowin::platform::win32
