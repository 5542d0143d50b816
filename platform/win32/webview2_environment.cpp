// The WebView2 environment and its controllers. The loader is not linked: MinGW cannot use the
// SDK's static MSVC library, so WebView2Loader.dll is loaded from the program's own folder when
// the environment is first asked for, and a missing DLL is an error of ours. The user data folder
// is given explicitly, since the engine's default (beside the program) cannot be written under
// Program Files.
#include <windows.h>

#include "webview2_uuids.h"

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/win32/com_handler.h"
#include "platform/win32/webview2_environment.h"
#include "platform/win32/webview2_page.h"
#include "platform/win32/webview_seam.h"
#include "platform/winapi/win32_text.h"

namespace merrowin::platform::win32 {
namespace {

using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

std::string runtime_failure(HRESULT result) {
    return "the WebView2 Runtime is missing or could not start (HRESULT " + hresult_hex(result) + ")";
}

// Where a webview's events go: the window's events until the controller closes. Handlers hold it
// shared, so one the engine still delivers after its removal reaches nothing.
using EventTarget = std::shared_ptr<std::weak_ptr<PageEvents>>;

// Subscribes `translate` (a function of webview2_page.h, or one below) to one event of the webview
// or the controller. It takes the event's arguments, or the sender for an event whose arguments
// are a bare IUnknown.
template <typename Handler, typename Source, typename Translate, typename Add>
void subscribe(std::vector<std::function<void()>>& removals, const EventTarget& target, Source* source,
               Add add, HRESULT (Source::*remove)(EventRegistrationToken), Translate translate) {
    auto handler = make_handler<Handler>([target, translate](auto* sender, auto* args) -> HRESULT {
        auto alive = target->lock();
        if (!alive) return S_OK;
        if constexpr (std::is_invocable_v<Translate, PageEvents&, decltype(args)>) {
            return translate(*alive, args);
        } else {
            return translate(*alive, sender);
        }
    });
    EventRegistrationToken token{};
    if (FAILED((source->*add)(handler.Get(), &token))) return;
    removals.push_back([source = ComPtr<Source>(source), remove, token] { (source.Get()->*remove)(token); });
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
    void set_background(COLORREF colour) override {
        // Runtimes without the second controller interface keep the engine's white.
        ComPtr<ICoreWebView2Controller2> painted;
        if (controller_ && SUCCEEDED(controller_.As(&painted))) {
            painted->put_DefaultBackgroundColor(
                COREWEBVIEW2_COLOR{255, GetRValue(colour), GetGValue(colour), GetBValue(colour)});
        }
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
    void move_focus() override {
        if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
    void close() override {
        if (target_) target_->reset();
        for (auto& remove : removals_) remove();
        removals_.clear();
        if (controller_) controller_->Close();
        webview_.Reset();
        controller_.Reset();
    }

    void watch(std::weak_ptr<PageEvents> events) override;

    void add_start_up_script(std::string_view source, std::function<void(bool)> added) override {
        if (!webview_) {
            added(false);
            return;
        }
        auto handler = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            [added](HRESULT result, LPCWSTR) -> HRESULT {
                added(SUCCEEDED(result));
                return S_OK;
            });
        if (FAILED(webview_->AddScriptToExecuteOnDocumentCreated(widen(source).c_str(), handler.Get()))) {
            added(false);
        }
    }
    std::string source() const override {
        if (!webview_) return {};
        return read_text([&](LPWSTR* value) { return webview_->get_Source(value); });
    }
    void post_json(std::string_view json) override {
        if (webview_) webview_->PostWebMessageAsJson(widen(json).c_str());
    }
    void navigate_to_string(std::string_view html) override {
        if (webview_) webview_->NavigateToString(widen(html).c_str());
    }
    void print() override {
        ComPtr<ICoreWebView2_16> printing;
        if (webview_ && SUCCEEDED(webview_.As(&printing))) {
            printing->ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND_SYSTEM);
        } else if (webview_) {
            // Runtimes before ShowPrintUI: the page's own print, which opens the same dialog.
            webview_->ExecuteScript(L"window.print()", nullptr);
        }
    }
    void* native_webview() const override { return webview_.Get(); }

private:
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> webview_;
    EventTarget target_;
    // Undo the event subscriptions; run by close().
    std::vector<std::function<void()>> removals_;
};

// The two events below carry no arguments of their own: what changed is read from the sender.
HRESULT title_changed(PageEvents& events, ICoreWebView2* webview) {
    events.title_changed(read_text([&](LPWSTR* value) { return webview->get_DocumentTitle(value); }));
    return S_OK;
}

HRESULT zoom_changed(PageEvents& events, ICoreWebView2Controller* controller) {
    double factor = 1.0;
    if (SUCCEEDED(controller->get_ZoomFactor(&factor))) events.zoom_changed(factor);
    return S_OK;
}

HRESULT accelerator_key_pressed(PageEvents& events, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    return on_accelerator_key_pressed(events, args, current_modifiers());
}

// A server certificate the engine does not accept: the navigation is cancelled, never continued.
HRESULT certificate_error(PageEvents&, ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
    args->put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL);
    return S_OK;
}

void WebView2Controller::watch(std::weak_ptr<PageEvents> events) {
    if (!webview_ || !controller_) return;
    target_ = std::make_shared<std::weak_ptr<PageEvents>>(std::move(events));
    const auto& target = target_;
    auto* webview = webview_.Get();
    subscribe<ICoreWebView2WebMessageReceivedEventHandler>(
        removals_, target, webview, &ICoreWebView2::add_WebMessageReceived,
        &ICoreWebView2::remove_WebMessageReceived, &on_web_message_received);
    subscribe<ICoreWebView2NavigationStartingEventHandler>(
        removals_, target, webview, &ICoreWebView2::add_NavigationStarting,
        &ICoreWebView2::remove_NavigationStarting, &on_navigation_starting);
    subscribe<ICoreWebView2ContentLoadingEventHandler>(
        removals_, target, webview, &ICoreWebView2::add_ContentLoading, &ICoreWebView2::remove_ContentLoading,
        &on_content_loading);
    subscribe<ICoreWebView2NavigationCompletedEventHandler>(
        removals_, target, webview, &ICoreWebView2::add_NavigationCompleted,
        &ICoreWebView2::remove_NavigationCompleted, &on_navigation_completed);
    subscribe<ICoreWebView2NewWindowRequestedEventHandler>(
        removals_, target, webview, &ICoreWebView2::add_NewWindowRequested,
        &ICoreWebView2::remove_NewWindowRequested, &on_new_window_requested);
    subscribe<ICoreWebView2ProcessFailedEventHandler>(
        removals_, target, webview, &ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed,
        &on_process_failed);
    subscribe<ICoreWebView2DocumentTitleChangedEventHandler>(
        removals_, target, webview, &ICoreWebView2::add_DocumentTitleChanged,
        &ICoreWebView2::remove_DocumentTitleChanged, &title_changed);
    subscribe<ICoreWebView2ZoomFactorChangedEventHandler>(
        removals_, target, controller_.Get(), &ICoreWebView2Controller::add_ZoomFactorChanged,
        &ICoreWebView2Controller::remove_ZoomFactorChanged, &zoom_changed);
    subscribe<ICoreWebView2AcceleratorKeyPressedEventHandler>(
        removals_, target, controller_.Get(), &ICoreWebView2Controller::add_AcceleratorKeyPressed,
        &ICoreWebView2Controller::remove_AcceleratorKeyPressed, &accelerator_key_pressed);
    // Older runtimes lack these (E_NOINTERFACE): downloads then keep the engine's own interface,
    // certificate errors its default, which also never continues without the user, and other
    // programs' schemes the engine's own prompt.
    if (ComPtr<ICoreWebView2_4> downloads; SUCCEEDED(webview_.As(&downloads))) {
        subscribe<ICoreWebView2DownloadStartingEventHandler>(
            removals_, target, downloads.Get(), &ICoreWebView2_4::add_DownloadStarting,
            &ICoreWebView2_4::remove_DownloadStarting, &on_download_starting);
    }
    if (ComPtr<ICoreWebView2_14> certificates; SUCCEEDED(webview_.As(&certificates))) {
        subscribe<ICoreWebView2ServerCertificateErrorDetectedEventHandler>(
            removals_, target, certificates.Get(), &ICoreWebView2_14::add_ServerCertificateErrorDetected,
            &ICoreWebView2_14::remove_ServerCertificateErrorDetected, &certificate_error);
    }
    if (ComPtr<ICoreWebView2_18> schemes; SUCCEEDED(webview_.As(&schemes))) {
        subscribe<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
            removals_, target, schemes.Get(), &ICoreWebView2_18::add_LaunchingExternalUriScheme,
            &ICoreWebView2_18::remove_LaunchingExternalUriScheme, &on_launching_external_uri_scheme);
    }
}

// What every webview gets before its first navigation: no status bar, no host objects (pages
// reach the shell only through the command channel), developer tools in development builds, no
// built-in error page. Spell checking stays the engine's: on, in languages it chooses.
HRESULT apply_settings(ICoreWebView2* webview, const ControllerSettings& settings) {
    ComPtr<ICoreWebView2Settings> values;
    if (HRESULT result = webview->get_Settings(&values); FAILED(result)) return result;
    values->put_IsStatusBarEnabled(FALSE);
    values->put_AreHostObjectsAllowed(FALSE);
    values->put_AreDevToolsEnabled(settings.developer_tools ? TRUE : FALSE);
    // The shell shows its own failure page.
    values->put_IsBuiltInErrorPageEnabled(FALSE);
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

std::shared_ptr<WebviewEnvironment> webview2_environment(ComPtr<ICoreWebView2Environment> environment) {
    return std::make_shared<WebView2Environment>(std::move(environment));
}

EnvironmentFactory webview2_environment_factory(std::wstring user_data_folder) {
    return [user_data_folder = std::move(user_data_folder)](EnvironmentCreated answer) {
        // Once, whether the loader fails at once or its handler reports later.
        auto answered = std::make_shared<bool>(false);
        EnvironmentCreated created = [answered, answer = std::move(answer)](auto result) {
            if (std::exchange(*answered, true)) return;
            answer(std::move(result));
        };
        // Kept loaded for the process's life: the environment's objects run its code. Its own
        // imports come from System32, never from a folder someone could plant a library in.
        HMODULE loader = LoadLibraryExW(L"WebView2Loader.dll", nullptr,
                                        LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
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
                    created(webview2_environment(ComPtr<ICoreWebView2Environment>(environment)));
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
