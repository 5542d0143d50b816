// The webview engine as the Win32 host sees it: one environment per process, and a controller per
// window that the environment creates asynchronously. The host takes the environment's factory as
// a parameter, so that its tests run real windows against a stand-in while the program runs
// WebView2 (make_webview2_environment in webview2_environment.cpp).
#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace merrowin::platform::win32 {

// Settings a controller gets when it is created, before its first navigation.
struct ControllerSettings {
    bool developer_tools = false;
};

// One window's webview. Main thread. Every method after close() does nothing.
class WebviewController {
public:
    virtual ~WebviewController() = default;

    // The webview's rectangle in its window's client area (physical pixels).
    virtual void set_bounds(RECT bounds) = 0;
    virtual void set_visible(bool visible) = 0;
    virtual void navigate(std::string_view url) = 0;
    virtual void reload() = 0;
    virtual void set_zoom(double factor) = 0;
    // Ends the webview; the window that held it is being destroyed.
    virtual void close() = 0;
};

using ControllerCreated = std::function<void(std::expected<std::unique_ptr<WebviewController>, std::string>)>;

// The process's browser environment. Main thread.
class WebviewEnvironment {
public:
    virtual ~WebviewEnvironment() = default;

    // Starts creating a controller in `window`; `created` runs later on the main thread, once,
    // with it or with the engine's error (also when the window was destroyed first).
    virtual void create_controller(HWND window, const ControllerSettings& settings,
                                   ControllerCreated created) = 0;
};

using EnvironmentCreated =
    std::function<void(std::expected<std::shared_ptr<WebviewEnvironment>, std::string>)>;

// Starts creating the environment; `created` runs later on the main thread, once. Main thread,
// inside a single-threaded COM apartment with a message loop.
using EnvironmentFactory = std::function<void(EnvironmentCreated created)>;

// WebView2: WebView2Loader.dll from the program's own folder, the user data folder under
// `user_data_folder`. A missing loader or runtime is an error whose text names the HRESULT.
[[nodiscard]] EnvironmentFactory webview2_environment_factory(std::wstring user_data_folder);

}  // namespace merrowin::platform::win32
