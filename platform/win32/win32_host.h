// The Win32 host: a single-threaded COM apartment and a plain message loop on the main thread,
// work from other threads posted through a locked queue to a message-only window (thread messages
// are lost while a modal loop runs), timers, building windows, message boxes answered on the main
// thread, and the webview environment made by the factory it is given; the shared rules (threads,
// labels, the registry) are platform::Host's. Internal to this backend.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/host.h"
#include "platform/win32/webview_seam.h"

namespace merrowin::platform::win32 {

class NetworkWatch;
class Win32Window;

// COM initialised as a single-threaded apartment for the owner's lifetime.
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    [[nodiscard]] HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

// Built on the main thread, which it then takes for the main thread. One per process. (Not final:
// tests record what it would hand to the system.)
class Win32Host : public Host {
public:
    explicit Win32Host(EnvironmentFactory environment_factory);
    ~Win32Host() override;

    [[nodiscard]] const std::shared_ptr<WebviewEnvironment>& environment() const { return environment_; }
    // A window's bridge hands a page's call on. Main thread.
    void route_invocation(std::string command, const std::function<nlohmann::json()>& args, Caller caller,
                          Responder respond) const {
        route(std::move(command), args, std::move(caller), std::move(respond));
    }
    // Listening for the network since on_network_back; null before.
    [[nodiscard]] NetworkWatch* network_watch() const { return network_watch_.get(); }

    // A window was destroyed: it leaves the registry, and the loop ends after the last one.
    void forget(const std::string& label) { window_closed(label); }

private:
    // Creates the webview environment first (once); `ready` runs when that has finished, whether
    // it succeeded or not (building a window then fails with the environment's error).
    std::expected<void, std::string> run_impl(std::function<std::expected<void, std::string>()> ready) override;
    std::expected<std::shared_ptr<Window>, std::string> build_window_impl(WindowBuilder builder) override;
    void start_window_impl(const std::shared_ptr<Window>& window) override;
    void last_window_closed_impl() override { stop_loop(); }
    void post_impl(std::function<void()> work) override;
    void message_box_impl(MessageBoxRequest box, MessageBoxAnswer answer) override;
    std::expected<void, std::string> open_url_impl(std::string_view url) override;
    std::expected<void, std::string> reveal_file_impl(const std::filesystem::path& path) override;
    void after_impl(std::chrono::milliseconds delay, std::function<void()> work) override;
    void on_network_back_impl(std::function<void()> back) override;
    void set_spell_checking_impl(std::vector<std::string> languages) override;
    [[nodiscard]] bool webview_engine_missing_impl() const override;

    static LRESULT CALLBACK wake_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void run_posted();
    void run_timer(UINT_PTR id);
    void stop_loop();

    ComApartment com_;
    EnvironmentFactory environment_factory_;
    bool environment_asked_ = false;
    std::shared_ptr<WebviewEnvironment> environment_;
    std::optional<std::string> environment_error_;

    HWND wake_window_ = nullptr;
    std::mutex queue_mutex_;
    std::deque<std::function<void()>> queue_;
    std::map<UINT_PTR, std::function<void()>> timers_;
    UINT_PTR next_timer_ = 1;

    bool loop_running_ = false;
    std::optional<std::string> failure_;
    std::unique_ptr<NetworkWatch> network_watch_;
};

}  // namespace merrowin::platform::win32
