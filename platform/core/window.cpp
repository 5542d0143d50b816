// The rules every backend's window shares: main thread only, and a closed window's answer (nothing,
// false, or an empty text) without reaching the backend.
#include "platform/core/window.h"

namespace merrowin::platform {

// The gate each public method passes before its hook. The thread check comes first, so
// is_open_impl is not asked from a wrong thread either.
bool Window::open_here(std::source_location where) const {
    // `where` is passed on because its default was taken in the public method that called
    // open_here; a call to show() from a wrong thread is thus reported as show, not as open_here.
    main_thread_.check(where);
    return is_open_impl();
}

// Even this query ends the program when asked off the main thread.
bool Window::is_open() const { return open_here(); }

std::string Window::url() const { return open_here() ? url_impl() : std::string(); }
// The && stops before the hook when the window has closed, so false can mean either a closed
// window or a change the backend did not make.
bool Window::set_title(std::string_view title) { return open_here() && set_title_impl(title); }
std::string Window::title() const { return open_here() ? title_impl() : std::string(); }
bool Window::unminimize() { return open_here() && unminimize_impl(); }
bool Window::show() { return open_here() && show_impl(); }
bool Window::set_focus() { return open_here() && set_focus_impl(); }
bool Window::request_close() { return open_here() && request_close_impl(); }
std::optional<Size> Window::inner_size() const { return open_here() ? inner_size_impl() : std::nullopt; }
// A closed window gives an environment whose `native` pointer is null.
BrowserEnvironment Window::environment() const { return open_here() ? environment_impl() : BrowserEnvironment{}; }

bool Window::load_url(std::string_view url) { return open_here() && load_url_impl(url); }
bool Window::reload() { return open_here() && reload_impl(); }
bool Window::show_failure_page(std::string_view html) { return open_here() && show_failure_page_impl(html); }
bool Window::showing_failure_page() const { return open_here() && showing_failure_page_impl(); }
// The factor reaches the hook as given; no range is applied here.
bool Window::set_zoom(double factor) { return open_here() && set_zoom_impl(factor); }
bool Window::print() { return open_here() && print_impl(); }

// Nothing is distinct from an empty list: a closed window gives the former.
std::optional<std::vector<Monitor>> Window::monitors() const {
    return open_here() ? monitors_impl() : std::nullopt;
}
std::optional<PhysicalPosition> Window::frame_position() const {
    return open_here() ? frame_position_impl() : std::nullopt;
}
std::optional<PhysicalSize> Window::physical_inner_size() const {
    return open_here() ? physical_inner_size_impl() : std::nullopt;
}
// This and the state queries below have three answers. Test the value and not just the optional:
// one that holds false still converts to true.
std::optional<bool> Window::is_maximized() const { return open_here() ? is_maximized_impl() : std::nullopt; }
std::optional<bool> Window::is_minimized() const { return open_here() ? is_minimized_impl() : std::nullopt; }
std::optional<bool> Window::is_visible() const { return open_here() ? is_visible_impl() : std::nullopt; }
std::optional<bool> Window::is_decorated() const { return open_here() ? is_decorated_impl() : std::nullopt; }
std::optional<bool> Window::is_fullscreen() const { return open_here() ? is_fullscreen_impl() : std::nullopt; }
bool Window::set_decorated(bool decorated) { return open_here() && set_decorated_impl(decorated); }
bool Window::move_frame(PhysicalPosition position) { return open_here() && move_frame_impl(position); }
bool Window::set_physical_inner_size(PhysicalSize size) { return open_here() && set_physical_inner_size_impl(size); }
bool Window::maximize() { return open_here() && maximize_impl(); }
bool Window::set_fullscreen(bool fullscreen) { return open_here() && set_fullscreen_impl(fullscreen); }

void Window::watch_events(WindowEventHandler handler) {
    // On a closed window the handler is dropped, and the void return gives the caller no sign of
    // it.
    if (open_here()) watch_events_impl(std::move(handler));
}

}  // namespace merrowin::platform
