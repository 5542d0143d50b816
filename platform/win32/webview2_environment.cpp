// The WebView2 environment and its controllers. The loader is not linked: MinGW cannot use the
// SDK's static MSVC library, so WebView2Loader.dll is loaded from the program's own folder when
// the environment is first asked for, and a missing DLL is an error of ours. The user data folder
// is given explicitly, since the engine's default (beside the program) cannot be written under
// Program Files.
#include <windows.h>

#include "webview2_uuids.h"

#include <memory>
#include <string>
#include <utility>

#include "platform/win32/com_handler.h"
#include "platform/win32/webview_environment.h"
#include "platform/win32/win32_text.h"

namespace merrowin::platform::win32 {
namespace {

using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

std::string runtime_failure(HRESULT result) {
    return "the WebView2 Runtime is missing or could not start (HRESULT " + hresult_hex(result) + ")";
}

class WebView2Controller final : public WebviewController {
public:
    WebView2Controller(ComPtr<ICoreWebView2Controller> controller, ComPtr<ICoreWebView2> webview)
        : controller_(std::move(controller)), webview_(std::move(webview)) {}
    ~WebView2Controller() override { close(); }
    WebView2Controller(const WebView2Controller&) = delete;
    WebView2Controller& operator=(const WebView2Controller&) = delete;

    void set_bounds(RECT bounds) override {
        if (controller_) controller_->put_Bounds(bounds);
    }
    void set_visible(bool visible) override {
        if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
    }
    void navigate(std::string_view url) override {
        if (webview_) webview_->Navigate(widen(url).c_str());
    }
    void reload() override {
        if (webview_) webview_->Reload();
    }
    void set_zoom(double factor) override {
        if (controller_) controller_->put_ZoomFactor(factor);
    }
    void close() override {
        if (controller_) controller_->Close();
        webview_.Reset();
        controller_.Reset();
    }

private:
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> webview_;
};

// What every webview gets before its first navigation: no status bar, no host objects (pages
// reach the shell only through the command channel), developer tools in development builds.
HRESULT apply_settings(ICoreWebView2* webview, const ControllerSettings& settings) {
    ComPtr<ICoreWebView2Settings> values;
    if (HRESULT result = webview->get_Settings(&values); FAILED(result)) return result;
    values->put_IsStatusBarEnabled(FALSE);
    values->put_AreHostObjectsAllowed(FALSE);
    values->put_AreDevToolsEnabled(settings.developer_tools ? TRUE : FALSE);
    return S_OK;
}

class WebView2Environment final : public WebviewEnvironment {
public:
    explicit WebView2Environment(ComPtr<ICoreWebView2Environment> environment)
        : environment_(std::move(environment)) {}

    void create_controller(HWND window, const ControllerSettings& settings,
                           ControllerCreated created) override {
        auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            [settings, created](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                // E_ABORT when the window was destroyed first.
                if (FAILED(result) || controller == nullptr) {
                    created(std::unexpected("the webview could not be created (HRESULT " +
                                            hresult_hex(result) + ")"));
                    return S_OK;
                }
                ComPtr<ICoreWebView2> webview;
                if (HRESULT got = controller->get_CoreWebView2(&webview); FAILED(got)) {
                    controller->Close();
                    created(std::unexpected("the webview could not be created (HRESULT " + hresult_hex(got) +
                                            ")"));
                    return S_OK;
                }
                apply_settings(webview.Get(), settings);
                created(std::make_unique<WebView2Controller>(ComPtr<ICoreWebView2Controller>(controller),
                                                             std::move(webview)));
                return S_OK;
            });
        if (HRESULT result = environment_->CreateCoreWebView2Controller(window, handler.Get());
            FAILED(result)) {
            created(
                std::unexpected("the webview could not be created (HRESULT " + hresult_hex(result) + ")"));
        }
    }

private:
    ComPtr<ICoreWebView2Environment> environment_;
};

}  // namespace

EnvironmentFactory webview2_environment_factory(std::wstring user_data_folder) {
    return [user_data_folder = std::move(user_data_folder)](EnvironmentCreated answer) {
        // Once, whether the loader fails at once or its handler reports later.
        auto answered = std::make_shared<bool>(false);
        EnvironmentCreated created = [answered, answer = std::move(answer)](auto result) {
            if (std::exchange(*answered, true)) return;
            answer(std::move(result));
        };
        // Kept loaded for the process's life: the environment's objects run its code.
        HMODULE loader = LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
        if (loader == nullptr) {
            created(std::unexpected(
                "the WebView2 loader (WebView2Loader.dll beside the program) could not be loaded: " +
                error_text(GetLastError())));
            return;
        }
        auto create = reinterpret_cast<CreateEnvironment>(
            reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
        if (create == nullptr) {
            created(std::unexpected("WebView2Loader.dll lacks CreateCoreWebView2EnvironmentWithOptions"));
            return;
        }
        auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [created](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
                if (FAILED(result) || environment == nullptr) {
                    created(std::unexpected(runtime_failure(FAILED(result) ? result : E_FAIL)));
                } else {
                    created(
                        std::make_shared<WebView2Environment>(ComPtr<ICoreWebView2Environment>(environment)));
                }
                return S_OK;
            });
        if (HRESULT result = create(nullptr, user_data_folder.c_str(), nullptr, handler.Get());
            FAILED(result)) {
            created(std::unexpected(runtime_failure(result)));
        }
    };
}

}  // namespace merrowin::platform::win32
