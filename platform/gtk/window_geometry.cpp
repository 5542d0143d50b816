// Window geometry, state and events on GTK 3 under X11.
//
// GTK works in logical pixels; the shell's saved state is physical, so every size and position is
// scaled by the window's scale factor. Positions are the frame's: gtk_window_move places the
// frame's corner (gravity north-west). Reading it back, gtk_window_get_position adds the client's
// place to frame extents the window manager publishes in a property of their own, and for a
// moment after a maximise the two disagree (openbox: a frame at -1,-1 before 0,0). So a mapped
// window's frame corner is read from the X server itself: the window the manager put ours in.
//
// A new window goes on the screen once the code that built it has returned to the main loop, so
// what that code sets (the restored geometry, maximised, full screen) is how the window manager
// first maps it, with no jump from the built placement to the restored one.
//
// X11 reports a change in several events (configure-event for the geometry, window-state-event for
// maximised, minimised and full screen), in an order each window manager chooses. Moves and
// resizes are therefore reported from an idle callback once the burst has been handled, so the
// window's state already matches its geometry. A window's first placement on the screen (the
// window manager mapping it where it was asked to, maximised or full screen) sets the starting
// point and is not reported as a move: it is how the window was built and restored, not
// something the user did. Reports that are due when a close request arrives go first.
#include "platform/gtk/gtk_window.h"

#include <algorithm>

#include <gtk/gtk.h>

#include "platform/gtk/gtk_host.h"

// After the backend's own headers: Xlib's macros must not reach them.
#include <gdk/gdkx.h>

namespace merrowin::platform::gtk {
namespace {

int scale_of(GtkWidget* widget) {
    return std::max(1, gtk_widget_get_scale_factor(widget));
}

std::optional<GdkWindowState> gdk_state(GtkWidget* widget) {
    if (!widget) return std::nullopt;
    GdkWindow* window = gtk_widget_get_window(widget);
    // Not realised yet: nothing has been minimised, maximised or made full screen.
    return window ? gdk_window_get_state(window) : static_cast<GdkWindowState>(0);
}

std::optional<bool> has_state(GtkWidget* widget, GdkWindowState flag) {
    auto state = gdk_state(widget);
    if (!state) return std::nullopt;
    return (*state & flag) != 0;
}

// The corner of the top-level X window that holds `widget`'s (its frame, or itself without a
// window manager), in physical pixels; nothing when it is not a mapped X11 window.
std::optional<PhysicalPosition> x11_frame_corner(GtkWidget* widget) {
    GdkWindow* surface = gtk_widget_get_window(widget);
    if (!surface || !GDK_IS_X11_WINDOW(surface) || !gtk_widget_get_mapped(widget)) return std::nullopt;
    GdkDisplay* gdk_display = gdk_window_get_display(surface);
    Display* display = GDK_WINDOW_XDISPLAY(surface);
    gdk_x11_display_error_trap_push(gdk_display);
    ::Window current = GDK_WINDOW_XID(surface);
    bool found = false;
    while (true) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (parent == 0 || parent == root) {
            found = true;
            break;
        }
        current = parent;
    }
    XWindowAttributes attributes{};
    found = found && XGetWindowAttributes(display, current, &attributes) != 0;
    if (gdk_x11_display_error_trap_pop(gdk_display) != 0 || !found) return std::nullopt;
    return PhysicalPosition{attributes.x, attributes.y};
}

}  // namespace

std::optional<std::vector<Monitor>> GtkShellWindow::monitors_impl() const {
    GdkDisplay* display = gtk_widget_get_display(window_);
    std::vector<Monitor> found;
    for (int i = 0, count = gdk_display_get_n_monitors(display); i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        found.push_back({{area.x * scale, area.y * scale},
                         {static_cast<std::uint32_t>(std::max(0, area.width * scale)),
                          static_cast<std::uint32_t>(std::max(0, area.height * scale))}});
    }
    return found;
}

std::optional<PhysicalPosition> GtkShellWindow::frame_position_impl() const {
    if (auto corner = on_screen_ ? x11_frame_corner(window_) : std::nullopt) return corner;
    // Not on the screen yet: where GTK will ask for it to go.
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    int scale = scale_of(window_);
    return PhysicalPosition{x * scale, y * scale};
}

std::optional<PhysicalSize> GtkShellWindow::physical_inner_size_impl() const {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    int scale = scale_of(window_);
    return PhysicalSize{static_cast<std::uint32_t>(std::max(0, width * scale)),
                        static_cast<std::uint32_t>(std::max(0, height * scale))};
}

std::optional<bool> GtkShellWindow::is_maximized_impl() const {
    return has_state(window_, GDK_WINDOW_STATE_MAXIMIZED);
}
std::optional<bool> GtkShellWindow::is_minimized_impl() const {
    return has_state(window_, GDK_WINDOW_STATE_ICONIFIED);
}
std::optional<bool> GtkShellWindow::is_fullscreen_impl() const {
    return has_state(window_, GDK_WINDOW_STATE_FULLSCREEN);
}

std::optional<bool> GtkShellWindow::is_visible_impl() const {
    return gtk_widget_get_visible(window_) != FALSE || first_show_pending_;
}

std::optional<bool> GtkShellWindow::is_decorated_impl() const {
    return gtk_window_get_decorated(GTK_WINDOW(window_)) != FALSE;
}

bool GtkShellWindow::set_decorated_impl(bool decorated) {
    gtk_window_set_decorated(GTK_WINDOW(window_), decorated);
    return true;
}

bool GtkShellWindow::move_frame_impl(PhysicalPosition position) {
    int scale = scale_of(window_);
    gtk_window_move(GTK_WINDOW(window_), position.x / scale, position.y / scale);
    return true;
}

bool GtkShellWindow::set_physical_inner_size_impl(PhysicalSize size) {
    int scale = scale_of(window_);
    // GTK refuses a size below one pixel.
    if (size.width < static_cast<std::uint32_t>(scale) ||
        size.height < static_cast<std::uint32_t>(scale) ||
        size.width > static_cast<std::uint32_t>(G_MAXINT) ||
        size.height > static_cast<std::uint32_t>(G_MAXINT)) {
        return false;
    }
    int width = static_cast<int>(size.width) / scale, height = static_cast<int>(size.height) / scale;
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    return true;
}

bool GtkShellWindow::maximize_impl() {
    // GTK sends a new size to the window manager in its next layout pass, but the request to
    // maximise at once: send the size first, or it would arrive while the window is maximised and
    // un-maximising would not come back to it.
    gtk_container_check_resize(GTK_CONTAINER(window_));
    gtk_window_maximize(GTK_WINDOW(window_));
    return true;
}

bool GtkShellWindow::set_fullscreen_impl(bool fullscreen) {
    if (fullscreen) {
        gtk_window_fullscreen(GTK_WINDOW(window_));
    } else {
        gtk_window_unfullscreen(GTK_WINDOW(window_));
    }
    return true;
}

void GtkShellWindow::show_after_setup() {
    gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(window_)));
    first_show_pending_ = true;
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto window = static_cast<std::weak_ptr<GtkShellWindow>*>(data)->lock();
            if (window && window->window_ && window->first_show_pending_) gtk_widget_show(window->window_);
            if (window) window->first_show_pending_ = false;
            return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<GtkShellWindow>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<GtkShellWindow>*>(data); });
}

void GtkShellWindow::watch_events_impl(WindowEventHandler handler) {
    event_handlers_.push_back(std::move(handler));
}

void GtkShellWindow::connect_geometry_signals() {
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkShellWindow*>(data)->schedule_geometry_report();
    return FALSE;
}

gboolean GtkShellWindow::on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    self->on_screen_ = true;
    self->schedule_geometry_report();
    return FALSE;
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    // Moves and resizes that came before the request are reported before it.
    if (self->report_scheduled_) self->report_geometry();
    self->emit(WindowCloseRequested{});
    return FALSE;  // the window closes
}

void GtkShellWindow::schedule_geometry_report() {
    if (report_scheduled_) return;
    report_scheduled_ = true;
    // Below the priority of window-system events, so the whole burst is in when it runs.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            if (auto window = static_cast<std::weak_ptr<GtkShellWindow>*>(data)->lock())
                window->report_geometry();
            return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<GtkShellWindow>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<GtkShellWindow>*>(data); });
}

void GtkShellWindow::report_geometry() {
    report_scheduled_ = false;
    if (!window_ || !on_screen_) return;
    auto position = frame_position();
    auto size = physical_inner_size();
    if (!position || !size) return;
    if (!reported_position_ || !reported_size_) {
        reported_position_ = position;
        reported_size_ = size;
        return;
    }
    if (*position != *reported_position_) {
        reported_position_ = position;
        emit(WindowMoved{*position});
    }
    if (*size != *reported_size_) {
        reported_size_ = size;
        emit(WindowResized{*size});
    }
}

void GtkShellWindow::emit(const WindowEvent& event) {
    // A handler may close the window or add a handler: keep both alive through the calls.
    auto self = shared_from_this();
    auto handlers = event_handlers_;
    for (auto& handler : handlers) {
        if (handler) handler(*this, event);
    }
}

}  // namespace merrowin::platform::gtk
