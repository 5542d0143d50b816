// A shell window on GTK 3 + WebKitGTK 4.1: one GtkWindow holding one WebKitWebView. Internal to
// this backend. The class's members are implemented across four files: gtk_window.cpp (the
// window itself, navigation and new windows), window_geometry.cpp (geometry, state and window
// events), page_events.cpp (failed loads, the failure page, commits, ended web processes) and
// shortcuts.cpp (keys, Ctrl+scroll, zoom, printing).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/core/window.h"
#include "platform/glib/glib_ptr.h"

namespace merrowin::platform::gtk {

class GtkHost;
struct PendingNewWindow;

// What a BrowserEnvironment holds on this backend: the view to relate a new view to, or a view
// the engine already asked for (a page's new-window request) that the next window adopts.
struct Environment {
    GObjectPtr<WebKitWebView> related;
    std::shared_ptr<PendingNewWindow> pending;
};

class GtkShellWindow final : public Window, public std::enable_shared_from_this<GtkShellWindow> {
public:
    GtkShellWindow(GtkHost& host, WindowBuilder builder, GtkWidget* window, WebKitWebView* view, std::string secret);

    void connect_signals();
    [[nodiscard]] GtkWidget* widget() const { return window_; }
    [[nodiscard]] WebKitWebView* view() const { return view_; }
    [[nodiscard]] const WindowBuilder& builder() const { return builder_; }
    [[nodiscard]] const std::string& secret() const { return secret_; }

    // The shell window a view belongs to, if any.
    [[nodiscard]] static GtkShellWindow* of(WebKitWebView* view);

    void connect_geometry_signals();
    // Shows the window once control is back in the main loop.
    void show_after_setup();

    // The pending view this window adopted when it was built, if any (its held navigations wait
    // for release_adopted).
    bool adopted = false;

private:
    // The hooks of platform::Window: main thread, window open (the shared rules in Window).
    bool is_open_impl() const override;
    std::string url_impl() const override;
    bool set_title_impl(std::string_view title) override;
    std::string title_impl() const override;
    bool unminimize_impl() override;
    bool show_impl() override;
    bool set_focus_impl() override;
    bool request_close_impl() override;
    std::optional<Size> inner_size_impl() const override;
    BrowserEnvironment environment_impl() const override;
    // Page recovery (page_events.cpp), zoom and printing (shortcuts.cpp).
    bool load_url_impl(std::string_view url) override;
    bool reload_impl() override;
    bool show_failure_page_impl(std::string_view html) override;
    bool showing_failure_page_impl() const override { return failure_page_ != FailurePage::None; }
    bool set_zoom_impl(double factor) override;
    bool print_impl() override;
    // Geometry, state and window events (window_geometry.cpp).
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

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_title(WebKitWebView*, GParamSpec*, gpointer);
    static void on_destroy(GtkWidget*, gpointer);

    GtkHost& host_;
    WindowBuilder builder_;
    GtkWidget* window_;
    WebKitWebView* view_;
    std::string secret_;

public:
    // Load failures, commits and ended web processes; the keys and Ctrl+scroll.
    void connect_page_events();
    void connect_shortcuts();

private:
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
    static gboolean on_tls_failed(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
    static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer);
    static gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer);
    void shortcut(Shortcut shortcut);

    // The failure page is loading (asked for, not yet committed) or shown.
    enum class FailurePage { None, Loading, Shown };
    FailurePage failure_page_ = FailurePage::None;
    // The address whose TLS connection failed last; its load-failed is an insecure one.
    std::string tls_failed_uri_;
    // Smooth Ctrl+scroll deltas not yet worth a zoom step.
    double scroll_zoom_ = 0;

    // Window events (window_geometry.cpp).
    static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer);
    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);
    void schedule_geometry_report();
    void report_geometry();
    void emit(const WindowEvent& event);
    std::vector<WindowEventHandler> event_handlers_;
    bool report_scheduled_ = false;
    bool first_show_pending_ = false;
    // The window manager has mapped the window.
    bool on_screen_ = false;
    // The geometry last reported; none until the window has first been placed on the screen.
    std::optional<PhysicalPosition> reported_position_;
    std::optional<PhysicalSize> reported_size_;
};

// Creates a web view for a new shell window: related to `environment` when given, adopting a
// pending new-window view when the environment carries one.
[[nodiscard]] WebKitWebView* make_view(const std::optional<BrowserEnvironment>& environment, bool& adopted);

// Lets the navigations an adopted view held back go through the window's own policy.
void release_adopted(GtkShellWindow& window);

}  // namespace merrowin::platform::gtk
