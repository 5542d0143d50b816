// A shell window: its class and procedure, its title and focus, and the webview controller that
// WebView2 creates asynchronously after the window exists. Until the controller arrives (and its
// start-up scripts are in), navigations and zoom wait in the window; a window destroyed first
// closes the controller as soon as it arrives. The window object stays alive through the messages
// of its own destruction (the procedure holds a reference while the host forgets it). The title bar
// and the background follow the user's app theme, and the webview is given the window's background
// before it is first shown, so nothing white shows before the page paints.
#include "platform/win32/win32_window.h"

#include <dwmapi.h>

#include <algorithm>
#include <cwchar>

#include "platform/win32/win32_host.h"
#include "platform/winapi/win32_text.h"

namespace merrowin::platform::win32 {
namespace {

constexpr wchar_t WINDOW_CLASS[] = L"MerrowinShellWindow";
// Newer than MinGW's dwmapi.h: a dark title bar (Windows 10 20H1 and later; earlier ones refuse it).
constexpr DWORD USE_IMMERSIVE_DARK_MODE = 20;
// The dark theme's window colour; the light theme's is white, as the webview's own default.
constexpr COLORREF DARK_BACKGROUND = RGB(0x20, 0x20, 0x20);
constexpr COLORREF LIGHT_BACKGROUND = RGB(0xFF, 0xFF, 0xFF);

HINSTANCE this_module() {
    return GetModuleHandleW(nullptr);
}

bool register_window_class(WNDPROC procedure) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    if (GetClassInfoExW(this_module(), WINDOW_CLASS, &existing)) return true;
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = this_module();
    // The program's icon (resource 1), where the program has one.
    window_class.hIcon = LoadIconW(this_module(), MAKEINTRESOURCEW(1));
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The background follows the theme (WM_ERASEBKGND).
    window_class.hbrBackground = nullptr;
    window_class.lpszClassName = WINDOW_CLASS;
    return RegisterClassExW(&window_class) != 0;
}

// The user's app theme (Settings, Personalisation, Colours); light where it is not set.
bool apps_use_dark_theme() {
    DWORD light = 1;
    DWORD size = sizeof(light);
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS) {
        return false;
    }
    return light == 0;
}

}  // namespace

Win32Window::Win32Window(Win32Host& host, WindowBuilder builder)
    : Window(builder.label, host.main_thread()),
      host_(host),
      builder_(std::move(builder)),
      url_(builder_.url),
      title_(builder_.title),
      engine_(host_.environment()) {
    // Every environment this backend hands out is an EnvironmentHandle (environment()).
    if (builder_.environment) {
        if (auto* handle = static_cast<EnvironmentHandle*>(builder_.environment->native.get())) {
            if (handle->engine) engine_ = handle->engine;
            // Adopted once the window exists (create).
            if (handle->new_window && !handle->new_window->adopted) new_window_ = handle->new_window;
        }
    }
}

Win32Window::~Win32Window() {
    // A page's request this window never got to take is refused (once, whatever came first).
    if (new_window_) new_window_->fill_once(nullptr);
    if (window_ != nullptr) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

std::expected<std::shared_ptr<Win32Window>, std::string> Win32Window::create(Win32Host& host,
                                                                             WindowBuilder builder) {
    host.main_thread().check();
    if (!register_window_class(&Win32Window::window_procedure)) {
        return std::unexpected("could not register the window class: " + error_text(GetLastError()));
    }
    std::shared_ptr<Win32Window> self(new Win32Window(host, std::move(builder)));
    std::wstring title = widen(self->title_);
    HWND window =
        CreateWindowExW(0, WINDOW_CLASS, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, this_module(), self.get());
    if (window == nullptr)
        return std::unexpected("could not create the window: " + error_text(GetLastError()));
    if (self->new_window_) self->new_window_->adopted = true;
    self->follow_theme();
    self->place_for_dpi();
    self->start_webview();
    return self;
}

LRESULT CALLBACK Win32Window::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    return self->handle_message(message, wparam, lparam);
}

LRESULT Win32Window::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_GETMINMAXINFO: limit_size(*reinterpret_cast<MINMAXINFO*>(lparam)); return 0;
        case WM_DPICHANGED: follow_dpi_change(*reinterpret_cast<const RECT*>(lparam)); return 0;
        case WM_MOVE: {
            if (auto position = frame_position()) report(WindowMoved{*position});
            return 0;
        }
        case WM_SIZE:
            show_webview(wparam != SIZE_MINIMIZED);
            fit_webview();
            report(WindowResized{PhysicalSize{LOWORD(lparam), HIWORD(lparam)}});
            return 0;
        case WM_ACTIVATE:
            // Chosen in the taskbar or with Alt+Tab while a box holds it: the box takes the
            // activation, as a modal box owned by this window would.
            if (LOWORD(wparam) != WA_INACTIVE && bring_box_forward()) return 0;
            return DefWindowProcW(window_, message, wparam, lparam);
        case WM_SETCURSOR:
            // A click on the window while it is disabled for a box (the hit test is a signed word).
            if (static_cast<SHORT>(LOWORD(lparam)) == HTERROR &&
                (HIWORD(lparam) == WM_LBUTTONDOWN || HIWORD(lparam) == WM_RBUTTONDOWN) &&
                bring_box_forward()) {
                return TRUE;
            }
            return DefWindowProcW(window_, message, wparam, lparam);
        case WM_ERASEBKGND: erase_background(reinterpret_cast<HDC>(wparam)); return TRUE;
        case WM_SETTINGCHANGE:
            if (lparam != 0 &&
                std::wcscmp(reinterpret_cast<const wchar_t*>(lparam), L"ImmersiveColorSet") == 0)
                follow_theme();
            return DefWindowProcW(window_, message, wparam, lparam);
        case WM_ENDSESSION:
            // Windows may end the process once this returns: no close, no end of the loop.
            if (wparam) report(WindowSessionEnding{});
            return 0;
        case WM_SETFOCUS:
            // Activation (first show, Alt+Tab, the taskbar) gives the frame the focus; typing
            // belongs in the page.
            focus_page();
            return 0;
        case WM_CLOSE:
            report(WindowCloseRequested{});
            DestroyWindow(window_);
            return 0;
        case WM_DESTROY:
            if (controller_) controller_->close();
            controller_.reset();
            // A page's request still waiting for this window is refused.
            if (new_window_) new_window_->fill_once(nullptr);
            return 0;
        case WM_NCDESTROY: {
            LRESULT result = DefWindowProcW(window_, message, wparam, lparam);
            destroyed();
            return result;
        }
        default: return DefWindowProcW(window_, message, wparam, lparam);
    }
}

void Win32Window::destroyed() {
    // The host's registry may hold the last reference: keep the object until this returns.
    auto keep = shared_from_this();
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    window_ = nullptr;
    watchers_.clear();
    host_.forget(builder_.label);
}

void Win32Window::report(const WindowEvent& event) {
    // A watcher may add another; those see the next event.
    auto watchers = watchers_;
    for (auto& watcher : watchers) watcher(*this, event);
}

void Win32Window::watch_events_impl(WindowEventHandler handler) {
    watchers_.push_back(std::move(handler));
}

void Win32Window::start_webview() {
    if (!engine_) return;
    engine_->create_controller(
        window_, ControllerSettings{.developer_tools = builder_.developer_tools},
        [weak = weak_from_this()](std::expected<std::unique_ptr<WebviewController>, std::string> created) {
            auto self = weak.lock();
            if (!created) {
                // A popup is made for the page's request alone: refused, it has nothing to show.
                if (self && self->new_window_) {
                    self->new_window_->fill_once(nullptr);
                    self->request_close();
                }
                return;
            }
            if (!self || self->window_ == nullptr) {
                (*created)->close();
                return;
            }
            self->webview_arrived(std::move(*created));
        });
}

void Win32Window::webview_arrived(std::unique_ptr<WebviewController> controller) {
    controller_ = std::move(controller);
    page_ready_ = false;
    ++webview_generation_;
    // A new controller starts visible, in the engine's white.
    webview_shown_.reset();
    controller_->set_background(background_);
    fit_webview();
    show_webview(IsIconic(window_) == FALSE);
    if (builder_.zoom != 1.0) controller_->set_zoom(builder_.zoom);
    // A new webview shows none of the documents that were asked for answers.
    ++document_;
    document_is_failure_page_ = false;
    install_page();
    // The frame got the focus before there was a page to pass it to.
    if (GetFocus() == window_) focus_page();
}

void Win32Window::focus_page() {
    if (controller_ && window_ != nullptr) controller_->move_focus();
}

bool Win32Window::come_forward() {
    // Allowed when this process is in the foreground or a later start let it come forward
    // (AllowSetForegroundWindow); otherwise Windows flashes the taskbar button instead.
    if (!SetForegroundWindow(window_)) return false;
    // Activation focuses the frame, and so the page; a frame that is already the active window,
    // or whose focus was taken while a box held it, is given it here.
    if (GetFocus() != window_) SetFocus(window_);
    return true;
}

void Win32Window::fit_webview() {
    if (!controller_ || window_ == nullptr) return;
    RECT client{};
    GetClientRect(window_, &client);
    controller_->set_bounds(client);
}

void Win32Window::show_webview(bool shown) {
    if (!controller_ || webview_shown_ == shown) return;
    webview_shown_ = shown;
    controller_->set_visible(shown);
}

void Win32Window::follow_theme() {
    BOOL dark = apps_use_dark_theme() ? TRUE : FALSE;
    DwmSetWindowAttribute(window_, USE_IMMERSIVE_DARK_MODE, &dark, sizeof(dark));
    COLORREF background = dark ? DARK_BACKGROUND : LIGHT_BACKGROUND;
    if (background == background_) return;
    background_ = background;
    if (controller_) controller_->set_background(background_);
    InvalidateRect(window_, nullptr, TRUE);
}

void Win32Window::erase_background(HDC dc) const {
    RECT client{};
    GetClientRect(window_, &client);
    SetDCBrushColor(dc, background_);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

std::optional<RECT> Win32Window::hold_for_box(BoxWindow box) {
    host_.main_thread().check();
    if (window_ == nullptr) return std::nullopt;
    // Disabled from its own thread, as a modal box's owner is, without the box owning it.
    if (boxes_.empty()) EnableWindow(window_, FALSE);
    boxes_.push_back(std::move(box));
    RECT frame{};
    // A minimised window's frame is far off screen: the system places the box then.
    if (!IsWindowVisible(window_) || IsIconic(window_) || !GetWindowRect(window_, &frame))
        return std::nullopt;
    return frame;
}

void Win32Window::release_from_box(const BoxWindow& box) {
    host_.main_thread().check();
    auto held = std::find(boxes_.begin(), boxes_.end(), box);
    if (window_ == nullptr || held == boxes_.end()) return;
    boxes_.erase(held);
    if (!boxes_.empty()) return;
    EnableWindow(window_, TRUE);
    // Windows hands the focus back to a modal box's owner; an unowned box leaves that to us.
    come_forward();
}

bool Win32Window::bring_box_forward() {
    host_.main_thread().check();
    for (auto box = boxes_.rbegin(); box != boxes_.rend(); ++box) {
        // The box's thread may have just closed it: a window that has gone is skipped.
        HWND shown = (*box)->load();
        if (shown == nullptr || !IsWindow(shown)) continue;
        // This process was just given the activation, so it may hand the foreground on.
        SetForegroundWindow(shown);
        FLASHWINFO flash{sizeof(flash), shown, FLASHW_CAPTION, 2, 0};
        FlashWindowEx(&flash);
        return true;
    }
    return false;
}

std::string Win32Window::url_impl() const {
    // The failure page keeps the address that failed; otherwise the engine knows best (redirects,
    // the page's own navigations).
    if (failure_page_ == FailurePage::None && controller_ && page_ready_) {
        if (auto source = controller_->source(); !source.empty()) return source;
    }
    return url_;
}

bool Win32Window::set_title_impl(std::string_view title) {
    title_ = std::string(title);
    return SetWindowTextW(window_, widen(title).c_str()) != 0;
}

std::string Win32Window::title_impl() const {
    return title_;
}

bool Win32Window::unminimize_impl() {
    if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
    return true;
}

bool Win32Window::show_impl() {
    centre_until_shown_ = false;
    if (!IsWindowVisible(window_)) ShowWindow(window_, SW_SHOW);
    return true;
}

bool Win32Window::set_focus_impl() {
    return come_forward();
}

bool Win32Window::request_close_impl() {
    return PostMessageW(window_, WM_CLOSE, 0, 0) != 0;
}

std::optional<Size> Win32Window::inner_size_impl() const {
    auto size = physical_inner_size();
    if (!size) return std::nullopt;
    double scale = static_cast<double>(dpi()) / USER_DEFAULT_SCREEN_DPI;
    return Size{size->width / scale, size->height / scale};
}

BrowserEnvironment Win32Window::environment_impl() const {
    return BrowserEnvironment{std::make_shared<EnvironmentHandle>(EnvironmentHandle{engine_, nullptr})};
}

bool Win32Window::load_url_impl(std::string_view url) {
    url_ = std::string(url);
    if (controller_ && page_ready_) {
        controller_->navigate(url);
    } else {
        pending_url_ = url_;
    }
    return true;
}

bool Win32Window::reload_impl() {
    // Before the webview is ready its first navigation is still to come.
    if (controller_ && page_ready_) controller_->reload();
    return true;
}

bool Win32Window::set_zoom_impl(double factor) {
    builder_.zoom = factor;
    if (controller_) controller_->set_zoom(factor);
    return true;
}

}  // namespace merrowin::platform::win32
