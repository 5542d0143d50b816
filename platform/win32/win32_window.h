// A shell window on Win32: a top-level window whose client area holds the webview controller,
// which arrives after the window exists (WebView2 creates it asynchronously). Calls made before it
// arrives are kept and applied when it does. Implemented in win32_window.cpp (the window, its
// procedure and the webview), window_geometry.cpp (geometry and state for the window-state
// facility) and win32_window_page.cpp (what the page reports: the command channel, navigations, new
// windows, downloads, failures and keys). Internal to this backend.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/window.h"
#include "platform/win32/message_box.h"
#include "platform/win32/webview_seam.h"

namespace merrowin::platform::win32 {

class Win32Host;

class Win32Window final : public Window, public PageEvents, public std::enable_shared_from_this<Win32Window> {
public:
    // Creates the window hidden, sized for its DPI, at the builder's position, centred on its
    // monitor when asked, or else where Windows places a new window; the caller shows it. Main
    // thread.
    static std::expected<std::shared_ptr<Win32Window>, std::string> create(Win32Host& host,
                                                                           WindowBuilder builder);
    ~Win32Window() override;
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    [[nodiscard]] HWND handle() const { return window_; }
    // A message box belongs to this window: the window takes no input until the last such box is
    // answered, and activating or clicking it brings the newest box on screen forward. Gives the
    // frame to centre the box over, when the window is on screen. Main thread.
    std::optional<RECT> hold_for_box(BoxWindow box);
    // The box is answered: the window takes input again, and comes forward after the last one.
    void release_from_box(const BoxWindow& box);

    // What the page reports (win32_window_page.cpp).
    void web_message(std::string_view source, std::optional<std::string_view> text) override;
    bool navigation_starting(std::uint64_t id, std::string_view url) override;
    void document_committed(std::uint64_t id) override;
    void navigation_completed(std::uint64_t id, std::optional<NavigationError> error) override;
    void title_changed(std::string_view title) override;
    void new_window_requested(NewWindowRequest request, std::shared_ptr<NewWindowSlot> slot) override;
    std::optional<DownloadFinishedHandler> download_starting(std::string_view url,
                                                             const std::filesystem::path& path) override;
    bool external_scheme(std::string_view url) override;
    void render_process_ended(WebProcessEnd reason) override;
    void browser_process_ended() override;
    void shortcut(Shortcut shortcut) override;
    void zoom_changed(double factor) override;

private:
    Win32Window(Win32Host& host, WindowBuilder builder);

    // The hooks of platform::Window: main thread, window open (the shared rules in Window).
    bool is_open_impl() const override { return window_ != nullptr; }
    std::string url_impl() const override;
    bool set_title_impl(std::string_view title) override;
    std::string title_impl() const override;
    bool unminimize_impl() override;
    bool show_impl() override;
    bool set_focus_impl() override;
    bool request_close_impl() override;
    std::optional<Size> inner_size_impl() const override;
    BrowserEnvironment environment_impl() const override;
    bool load_url_impl(std::string_view url) override;
    bool reload_impl() override;
    bool set_zoom_impl(double factor) override;
    // win32_window_page.cpp
    bool show_failure_page_impl(std::string_view html) override;
    bool showing_failure_page_impl() const override;
    bool print_impl() override;
    // window_geometry.cpp
    std::optional<std::vector<Monitor>> monitors_impl() const override;
    std::optional<PhysicalPosition> frame_position_impl() const override;
    std::optional<PhysicalSize> physical_inner_size_impl() const override;
    std::optional<bool> is_maximized_impl() const override;
    std::optional<bool> is_minimized_impl() const override;
    std::optional<bool> is_visible_impl() const override;
    std::optional<bool> is_decorated_impl() const override;
    std::optional<bool> is_fullscreen_impl() const override;
    bool set_decorated_impl(bool decorated) override;
    bool move_frame_impl(PhysicalPosition position) override;
    bool set_physical_inner_size_impl(PhysicalSize size) override;
    bool maximize_impl() override;
    bool set_fullscreen_impl(bool fullscreen) override;
    void watch_events_impl(WindowEventHandler handler) override;

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    void start_webview();
    void webview_arrived(std::unique_ptr<WebviewController> controller);
    // win32_window_page.cpp: the page's events and start-up scripts on a controller that has just
    // arrived; then the first navigation, or the hand-over to the request the window was built for.
    void install_page();
    void page_ready(std::uint64_t generation);
    void fit_webview();
    // The webview is hidden while the window is minimised (the engine then throttles the page).
    void show_webview(bool shown);
    // The title bar and the background follow the user's light or dark app theme.
    void follow_theme();
    void erase_background(HDC dc) const;
    // The keyboard focus into the page, once it has a webview.
    void focus_page();
    // To the foreground, with the keyboard focus in the page; false when Windows does not allow it.
    bool come_forward();
    void report(const WindowEvent& event);
    // Activates the newest box holding this window that is on screen; false when there is none.
    bool bring_box_forward();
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
    // The engine's environment the webview is made in: the host's, or the opener's for a popup.
    std::shared_ptr<WebviewEnvironment> engine_;
    // Arrives after the window exists, and is ready once its start-up scripts are in; until then
    // navigation waits in pending_url_.
    std::unique_ptr<WebviewController> controller_;
    bool page_ready_ = false;
    // What the controller was last told; none for one that has just arrived.
    std::optional<bool> webview_shown_;
    // The window's background, which the webview's matches until the page paints.
    COLORREF background_ = RGB(255, 255, 255);
    // Counts controllers, so a late answer for one that has gone is ignored.
    std::uint64_t webview_generation_ = 0;
    std::optional<std::string> pending_url_;
    // The page request this window was built for: the engine loads it, the shell never navigates.
    std::shared_ptr<NewWindowSlot> new_window_;
    // The shell's failure page: asked for, its navigation started, then shown.
    enum class FailurePage { None, Loading, Shown };
    FailurePage failure_page_ = FailurePage::None;
    std::optional<std::uint64_t> failure_navigation_;
    // Counts the top-level documents shown: a command's answer goes only to the one that asked.
    std::uint64_t document_ = 0;
    // The document showing now is the failure page (committed by the failure page's navigation).
    bool document_is_failure_page_ = false;
    // The address of each top-level navigation in flight, by the engine's id.
    std::map<std::uint64_t, std::string> navigations_;
    bool pending_reload_ = false;
    std::vector<WindowEventHandler> watchers_;
    // The boxes holding this window, oldest first.
    std::vector<BoxWindow> boxes_;
    // A window built centred stays centred through size changes until it is first shown or moved,
    // as a restored size with no usable saved position must be.
    bool centre_until_shown_ = false;
    // The placement and style before full screen, put back when it ends.
    std::optional<WINDOWPLACEMENT> before_fullscreen_;
    LONG_PTR style_before_fullscreen_ = 0;
};

}  // namespace merrowin::platform::win32
