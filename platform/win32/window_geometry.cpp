// Geometry and state of a shell window, in physical pixels (the program is per-monitor DPI aware
// v2): the builder's logical sizes scaled by the window's DPI, the monitors' full rectangles, the
// frame's corner as GetWindowRect gives it (the same rectangle is used for moving it), the inner
// size as the client rectangle, and full screen as a borderless window over its monitor.
#include <windows.h>

#include <cmath>

#include "platform/win32/win32_host.h"
#include "platform/win32/win32_window.h"

namespace merrowin::platform::win32 {
namespace {

// Serves as the bits to set and as the mask to clear, so the caption, sizing border, system menu
// and both boxes come and go together.
constexpr DWORD DECORATED_STYLE = WS_OVERLAPPEDWINDOW;

// EnumDisplayMonitors calls this before it returns, so `list` can point at the caller's local
// vector. Coordinates are signed: a monitor 1920 wide to the left of the primary has left -1920
// and right 0, which gives a width of 1920.
BOOL CALLBACK add_monitor(HMONITOR, HDC, LPRECT rectangle, LPARAM list) {
    reinterpret_cast<std::vector<Monitor>*>(list)->push_back(
        Monitor{.position = {rectangle->left, rectangle->top},
                .size = {static_cast<std::uint32_t>(rectangle->right - rectangle->left),
                         static_cast<std::uint32_t>(rectangle->bottom - rectangle->top)}});
    // FALSE would end the enumeration after this monitor.
    return TRUE;
}

DWORD style_of(HWND window) {
    return static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
}
DWORD ex_style_of(HWND window) {
    return static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
}

// The frame around an inner size of `width` × `height` physical pixels, at the window's DPI.
RECT frame_around(HWND window, UINT dpi, LONG width, LONG height) {
    RECT frame{0, 0, width, height};
    // The rectangle grows outwards from the origin, so left and top usually turn negative and
    // callers use only the differences. The style is read from the live window: a new style must
    // be set before the frame is computed.
    AdjustWindowRectExForDpi(&frame, style_of(window), FALSE, ex_style_of(window), dpi);
    return frame;
}

}  // namespace

UINT Win32Window::dpi() const {
    UINT value = window_ != nullptr ? GetDpiForWindow(window_) : 0;
    // GetDpiForWindow gives 0 for an invalid handle; falling back to 96 keeps inner_size_impl from
    // dividing by a zero scale.
    return value != 0 ? value : USER_DEFAULT_SCREEN_DPI;
}

LONG Win32Window::scaled(double logical) const {
    // Multiplies as a double before dividing, then rounds halves away from zero: at 144 DPI, 800
    // becomes 1200 and 101 (151.5) becomes 152.
    return static_cast<LONG>(std::lround(logical * dpi() / USER_DEFAULT_SCREEN_DPI));
}

void Win32Window::place_for_dpi() {
    auto inner = builder_.inner_size.value_or(Size{800, 600});
    RECT frame = frame_around(window_, dpi(), scaled(inner.width), scaled(inner.height));
    LONG width = frame.right - frame.left;
    LONG height = frame.bottom - frame.top;
    if (builder_.centered) {
        centre_until_shown_ = true;
        centre_frame(width, height);
        return;
    }
    // Without a position the window stays where CreateWindowExW's CW_USEDEFAULT put it.
    if (!builder_.position) {
        SetWindowPos(window_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    SetWindowPos(window_, nullptr, scaled(builder_.position->x), scaled(builder_.position->y), width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Window::centre_frame(LONG width, LONG height) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& area = monitor.rcWork;
    // With a work area of 1920 × 1040 at the origin, a frame of 816 × 640 lands at 552, 200. A
    // frame larger than the area overhangs it equally on both sides.
    SetWindowPos(window_, nullptr, area.left + (area.right - area.left - width) / 2,
                 area.top + (area.bottom - area.top - height) / 2, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Window::limit_size(MINMAXINFO& limits) const {
    if (!builder_.min_inner_size || window_ == nullptr) return;
    RECT frame = frame_around(window_, dpi(), scaled(builder_.min_inner_size->width),
                              scaled(builder_.min_inner_size->height));
    // The tracking limit counts the whole frame, so the minimum inner size is widened by the
    // borders and caption first. Without a minimum the system's own limits stay.
    limits.ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
}

void Win32Window::follow_dpi_change(const RECT& suggested) {
    // The suggested rectangle is already sized for the new DPI and is taken whole: a different
    // place could leave the window mostly on the old monitor and change the DPI again.
    SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

std::optional<std::vector<Monitor>> Win32Window::monitors_impl() const {
    std::vector<Monitor> list;
    if (!EnumDisplayMonitors(nullptr, nullptr, &add_monitor, reinterpret_cast<LPARAM>(&list)))
        return std::nullopt;
    return list;
}

std::optional<PhysicalPosition> Win32Window::frame_position_impl() const {
    RECT frame{};
    if (!GetWindowRect(window_, &frame)) return std::nullopt;
    return PhysicalPosition{frame.left, frame.top};
}

std::optional<PhysicalSize> Win32Window::physical_inner_size_impl() const {
    RECT client{};
    if (!GetClientRect(window_, &client)) return std::nullopt;
    // A client rectangle starts at 0, 0, so right and bottom are the width and height.
    return PhysicalSize{static_cast<std::uint32_t>(client.right), static_cast<std::uint32_t>(client.bottom)};
}

std::optional<bool> Win32Window::is_maximized_impl() const {
    return IsZoomed(window_) != 0;
}

std::optional<bool> Win32Window::is_minimized_impl() const {
    return IsIconic(window_) != 0;
}

std::optional<bool> Win32Window::is_visible_impl() const {
    return IsWindowVisible(window_) != 0;
}

std::optional<bool> Win32Window::is_decorated_impl() const {
    // Full screen takes the frame away for a while; the window is still a decorated one.
    if (before_fullscreen_) return (style_before_fullscreen_ & WS_CAPTION) == WS_CAPTION;
    // WS_CAPTION is two bits, one of them WS_BORDER, so the whole mask is compared: a border alone
    // is not a caption.
    return (style_of(window_) & WS_CAPTION) == WS_CAPTION;
}

std::optional<bool> Win32Window::is_fullscreen_impl() const {
    // The saved placement doubles as the full-screen flag.
    return before_fullscreen_.has_value();
}

bool Win32Window::set_decorated_impl(bool decorated) {
    if (is_decorated() == decorated) return true;
    // Keeps the inner size: the frame grows or shrinks around the client area.
    RECT client{};
    GetClientRect(window_, &client);
    DWORD style = style_of(window_);
    // Only the frame bits and WS_POPUP change; others, such as visible or maximised, carry over.
    style = decorated ? (style & ~WS_POPUP) | DECORATED_STYLE : (style & ~DECORATED_STYLE) | WS_POPUP;
    SetWindowLongPtrW(window_, GWL_STYLE, static_cast<LONG_PTR>(style));
    RECT frame = frame_around(window_, dpi(), client.right, client.bottom);
    // SWP_FRAMECHANGED makes Windows apply the new style to the frame, which it otherwise keeps
    // cached.
    return SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED) != 0;
}

bool Win32Window::move_frame_impl(PhysicalPosition position) {
    // Otherwise a later size change on the still hidden window would centre it again and lose this
    // position.
    centre_until_shown_ = false;
    return SetWindowPos(window_, nullptr, position.x, position.y, 0, 0,
                        SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) != 0;
}

bool Win32Window::set_physical_inner_size_impl(PhysicalSize size) {
    RECT frame = frame_around(window_, dpi(), static_cast<LONG>(size.width), static_cast<LONG>(size.height));
    // Visibility is tested as well as the flag, because maximize_impl can show the window without
    // clearing it.
    if (centre_until_shown_ && !IsWindowVisible(window_)) {
        centre_frame(frame.right - frame.left, frame.bottom - frame.top);
        return true;
    }
    return SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) != 0;
}

bool Win32Window::maximize_impl() {
    ShowWindow(window_, SW_MAXIMIZE);
    return true;
}

bool Win32Window::set_fullscreen_impl(bool fullscreen) {
    // Entering twice would save the full-screen placement over the one to go back to.
    if (fullscreen == before_fullscreen_.has_value()) return true;
    if (fullscreen) {
        WINDOWPLACEMENT placement{};
        placement.length = sizeof(placement);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof(monitor);
        // Both queries come before any change, so a failure leaves the window as it was.
        if (!GetWindowPlacement(window_, &placement) ||
            !GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor)) {
            return false;
        }
        // Set before the window changes, so watchers called by the resize below already see full
        // screen.
        before_fullscreen_ = placement;
        style_before_fullscreen_ = GetWindowLongPtrW(window_, GWL_STYLE);
        SetWindowLongPtrW(window_, GWL_STYLE, (style_before_fullscreen_ & ~DECORATED_STYLE) | WS_POPUP);
        // The full monitor rectangle, not the work area, so the taskbar's strip is covered too.
        const RECT& area = monitor.rcMonitor;
        return SetWindowPos(window_, HWND_TOP, area.left, area.top, area.right - area.left,
                            area.bottom - area.top, SWP_NOOWNERZORDER | SWP_FRAMECHANGED) != 0;
    }
    WINDOWPLACEMENT placement = *before_fullscreen_;
    // Cleared before the restore, whose size and move events reach watchers that may ask for the
    // state.
    before_fullscreen_.reset();
    SetWindowLongPtrW(window_, GWL_STYLE, style_before_fullscreen_);
    // The placement carries the show state too, so a window maximised before full screen comes
    // back maximised.
    SetWindowPlacement(window_, &placement);
    return SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                        SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED) != 0;
}

}  // namespace merrowin::platform::win32
