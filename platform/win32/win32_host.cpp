// The Win32 host's loop and services. Everything that touches a window or the webview runs on the
// main thread, which WebView2 requires to be a single-threaded COM apartment that keeps pumping
// messages: work from other threads and message-box answers come back through the posted-work
// queue and one wake-up message to a message-only window, which modal loops (a window being moved,
// a menu) keep delivering, unlike thread messages.
#include "platform/win32/win32_host.h"

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/win32/message_box.h"
#include "platform/win32/network_watch.h"
#include "platform/win32/shell_open.h"
#include "platform/winapi/win32_text.h"
#include "platform/win32/win32_window.h"

namespace merrowin::platform::win32 {
namespace {

constexpr wchar_t WAKE_CLASS[] = L"MerrowinHostWake";
constexpr UINT WAKE_MESSAGE = WM_APP + 1;

HINSTANCE this_module() {
    return GetModuleHandleW(nullptr);
}

}  // namespace

ComApartment::ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
ComApartment::~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
}

Win32Host::Win32Host(EnvironmentFactory environment_factory)
    : environment_factory_(std::move(environment_factory)) {
    WNDCLASSEXW wake_class{};
    wake_class.cbSize = sizeof(wake_class);
    wake_class.lpfnWndProc = &Win32Host::wake_procedure;
    wake_class.hInstance = this_module();
    wake_class.lpszClassName = WAKE_CLASS;
    RegisterClassExW(&wake_class);
    wake_window_ =
        CreateWindowExW(0, WAKE_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, this_module(), this);
}

Win32Host::~Win32Host() {
    main_thread().check();
    network_watch_.reset();
    drop_windows();
    if (wake_window_ != nullptr) DestroyWindow(wake_window_);
    UnregisterClassW(WAKE_CLASS, this_module());
}

LRESULT CALLBACK Win32Host::wake_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Host*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message == WAKE_MESSAGE) {
        self->run_posted();
        return 0;
    }
    if (self != nullptr && message == WM_TIMER) {
        self->run_timer(static_cast<UINT_PTR>(wparam));
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

std::expected<void, std::string> Win32Host::run_impl(std::function<std::expected<void, std::string>()> ready) {
    if (FAILED(com_.result())) {
        return std::unexpected("could not initialise COM: HRESULT " + hresult_hex(com_.result()));
    }
    if (wake_window_ == nullptr) return std::unexpected("could not create the host's window");
    failure_.reset();
    loop_running_ = true;
    auto start = [this, ready = std::move(ready)] {
        if (auto started = ready(); !started) {
            failure_ = started.error();
            stop_loop();
        }
    };
    if (environment_asked_) {
        post(std::move(start));
    } else {
        environment_asked_ = true;
        // From inside the loop, so a factory that answers at once and one that answers later are
        // handled alike.
        post([this, start = std::move(start)]() mutable {
            environment_factory_(
                [this, start = std::move(start)](
                    std::expected<std::shared_ptr<WebviewEnvironment>, std::string> environment) {
                    main_thread().check();
                    if (environment) {
                        environment_ = std::move(*environment);
                    } else {
                        environment_error_ = environment.error();
                    }
                    start();
                });
        });
    }

    MSG message{};
    while (loop_running_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    loop_running_ = false;
    if (failure_) return std::unexpected(*std::exchange(failure_, std::nullopt));
    return {};
}

void Win32Host::stop_loop() {
    loop_running_ = false;
    // Wakes GetMessageW, so the loop sees the flag.
    PostMessageW(wake_window_, WM_NULL, 0, 0);
}

std::expected<std::shared_ptr<Window>, std::string> Win32Host::build_window_impl(WindowBuilder builder) {
    if (!environment_)
        return std::unexpected(environment_error_.value_or("the webview environment is not ready"));
    auto window = Win32Window::create(*this, std::move(builder));
    if (!window) return std::unexpected(window.error());
    return std::shared_ptr<Window>(*window);
}

void Win32Host::start_window_impl(const std::shared_ptr<Window>& window) {
    // Shown once control is back in the loop, so a restored window state decides where it first
    // appears.
    post([weak = std::weak_ptr<Window>(window)] {
        if (auto shown = weak.lock()) shown->show();
    });
}

void Win32Host::post_impl(std::function<void()> work) {
    bool wake = false;
    {
        std::lock_guard lock(queue_mutex_);
        wake = queue_.empty();
        queue_.push_back(std::move(work));
    }
    // One wake-up per batch: the queue is drained whole when it arrives.
    if (wake) PostMessageW(wake_window_, WAKE_MESSAGE, 0, 0);
}

void Win32Host::run_posted() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(queue_mutex_);
        batch.swap(queue_);
    }
    for (auto& work : batch) work();
}

void Win32Host::after_impl(std::chrono::milliseconds delay, std::function<void()> work) {
    UINT_PTR id = next_timer_++;
    timers_.emplace(id, std::move(work));
    SetTimer(wake_window_, id, static_cast<UINT>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0)),
             nullptr);
}

void Win32Host::run_timer(UINT_PTR id) {
    KillTimer(wake_window_, id);
    auto found = timers_.find(id);
    if (found == timers_.end()) return;
    auto work = std::move(found->second);
    timers_.erase(found);
    work();
}

void Win32Host::message_box_impl(MessageBoxRequest box, MessageBoxAnswer answer) {
    // The owner is looked up and held on the main thread; the box then runs on a thread of its
    // own, and its answer comes back here, where the owner takes input again.
    post([this, box = std::move(box), answer = std::move(answer)]() mutable {
        std::shared_ptr<Win32Window> owner;
        if (box.owner) owner = std::static_pointer_cast<Win32Window>(find_window(*box.owner));
        auto shown = std::make_shared<std::atomic<HWND>>(nullptr);
        std::optional<RECT> over = owner ? owner->hold_for_box(shown) : std::nullopt;
        show_message_box(
            std::move(box), over, shown,
            [this, answer = std::move(answer), owner = std::weak_ptr(owner), shown](bool first_button) {
                post([answer, owner, shown, first_button] {
                    if (auto held = owner.lock()) held->release_from_box(shown);
                    answer(first_button);
                });
            });
    });
}

std::expected<void, std::string> Win32Host::open_url_impl(std::string_view url) {
    return win32::open_url(url);
}

std::expected<void, std::string> Win32Host::reveal_file_impl(const std::filesystem::path& path) {
    return win32::reveal_file(path);
}

// Listening costs one registration with the IP helper and nothing while the network is quiet, so
// it starts with the program rather than with a page's first failed load.
void Win32Host::on_network_back_impl(std::function<void()> back) {
    network_watch_.reset();
    network_watch_ = std::make_unique<NetworkWatch>(*this, std::move(back));
}

// WebView2 checks spelling by itself, in languages of its own choice: it has no way to set them.
void Win32Host::set_spell_checking_impl(std::vector<std::string>) {}

bool Win32Host::webview_engine_missing_impl() const { return environment_error_.has_value(); }

}  // namespace merrowin::platform::win32
