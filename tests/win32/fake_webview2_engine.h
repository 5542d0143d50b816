// Stand-ins for the WebView2 engine objects the shell's controller works with: the environment,
// the controller, its webview and the webview's settings. Each derives from the generated stub of
// its interface (webview2_not_implemented.h: every method E_NOTIMPL) and implements only what the
// shell calls. QueryInterface answers IUnknown and exactly the interfaces a stand-in claims, so a
// webview claiming ICoreWebView2 alone is an older runtime's. Event subscriptions are kept per
// event with distinct tokens, and every removal is counted, so a test sees what was subscribed on
// which object, can raise an event as the engine does, and can check that each subscription was
// removed exactly once.
#pragma once

#include <windows.h>

#include "webview2_uuids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_webview2.h"
#include "platform/win32/com_handler.h"
#include "platform/winapi/win32_text.h"
#include "webview2_not_implemented.h"

namespace merrowin::platform::win32::fake {

template <typename... Interfaces>
std::vector<IID> ids() {
    return {__uuidof(Interfaces)...};
}

// IUnknown for a stub: the interfaces in `claims`, each answered with this one object (the stubs
// derive along a single chain, so one pointer serves every interface of it).
template <typename Stub>
class Claiming : public Stub {
public:
    explicit Claiming(std::vector<IID> claims) : claims_(std::move(claims)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (id == __uuidof(IUnknown) || std::find(claims_.begin(), claims_.end(), id) != claims_.end()) {
            *object = static_cast<Stub*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~Claiming() = default;

private:
    std::vector<IID> claims_;
    std::atomic<ULONG> references_{1};
};

// One object's event subscriptions.
class Subscriptions {
public:
    HRESULT add(std::string_view event, IUnknown* handler, EventRegistrationToken* token) {
        if (handler == nullptr || token == nullptr) return E_POINTER;
        token->value = ++last_token_;
        live_.push_back({std::string(event), token->value, handler});
        every_.push_back(live_.back());
        removals_[token->value] = 0;
        return S_OK;
    }
    HRESULT remove(std::string_view event, EventRegistrationToken token) {
        auto found = std::find_if(live_.begin(), live_.end(), [&](const Subscription& one) {
            return one.event == event && one.token == token.value;
        });
        if (auto counted = removals_.find(token.value); counted != removals_.end()) ++counted->second;
        if (found == live_.end()) {
            ADD_FAILURE() << "remove_" << event << " with token " << token.value
                          << ", which is not subscribed";
            return E_INVALIDARG;
        }
        live_.erase(found);
        return S_OK;
    }

    // The events subscribed now, with their number of subscriptions.
    [[nodiscard]] std::map<std::string, int> live() const {
        std::map<std::string, int> events;
        for (const auto& one : live_) ++events[one.event];
        return events;
    }
    // How often each token handed out was removed.
    [[nodiscard]] const std::map<INT64, int>& removals() const { return removals_; }
    // Lets go of the handlers removed so far, which raise_on_every keeps: a handler may hold what
    // holds this object, and a long run makes many.
    void forget_removed() { every_ = live_; }

    // Raises `event` as the engine does: each handler subscribed now, held through its call.
    // Returns how many were called.
    template <typename Handler, typename Sender, typename Args>
    int raise(std::string_view event, Sender* sender, Args* args) {
        return call<Handler>(live_, event, sender, args);
    }
    // Raises `event` on every handler it ever had, removed ones too: the engine may be delivering
    // an event when the handler is removed.
    template <typename Handler, typename Sender, typename Args>
    int raise_on_every(std::string_view event, Sender* sender, Args* args) {
        return call<Handler>(every_, event, sender, args);
    }

private:
    struct Subscription {
        std::string event;
        INT64 token;
        ComPtr<IUnknown> handler;
    };

    template <typename Handler, typename Sender, typename Args>
    static int call(std::vector<Subscription> subscriptions, std::string_view event, Sender* sender,
                    Args* args) {
        int called = 0;
        for (const auto& one : subscriptions) {
            if (one.event != event) continue;
            ComPtr<Handler> handler;
            if (FAILED(one.handler.As(&handler))) {
                ADD_FAILURE() << "the " << event << " handler is of another interface";
                continue;
            }
            handler->Invoke(sender, args);
            ++called;
        }
        return called;
    }

    std::vector<Subscription> live_;
    std::vector<Subscription> every_;
    std::map<INT64, int> removals_;
    INT64 last_token_ = 0;
};

class Settings final : public Claiming<NotImplemented<ICoreWebView2Settings>> {
public:
    Settings() : Claiming(ids<ICoreWebView2Settings>()) {}
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override { return status_bar = value, S_OK; }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override {
        return developer_tools = value, S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) override {
        return host_objects = value, S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) override {
        return built_in_error_page = value, S_OK;
    }
    std::optional<BOOL> status_bar;
    std::optional<BOOL> developer_tools;
    std::optional<BOOL> host_objects;
    std::optional<BOOL> built_in_error_page;
};

// Interfaces a webview of the SDK's runtime has, oldest first.
inline std::vector<IID> every_webview_interface() {
    return ids<ICoreWebView2, ICoreWebView2_2, ICoreWebView2_3, ICoreWebView2_4, ICoreWebView2_5,
               ICoreWebView2_6, ICoreWebView2_7, ICoreWebView2_8, ICoreWebView2_9, ICoreWebView2_10,
               ICoreWebView2_11, ICoreWebView2_12, ICoreWebView2_13, ICoreWebView2_14, ICoreWebView2_15,
               ICoreWebView2_16, ICoreWebView2_17, ICoreWebView2_18>();
}
// Those of an older runtime: ICoreWebView2 up to ICoreWebView2_`newest`.
inline std::vector<IID> webview_interfaces_up_to(std::size_t newest) {
    auto every = every_webview_interface();
    every.resize(newest);
    return every;
}

// A webview. What the shell asks of it lands in `calls` (navigations, reloads, printing), `scripts`
// (start-up scripts, added when the test says so, as the engine adds them later) and `posted`.
class WebView final : public Claiming<NotImplemented<ICoreWebView2_18>> {
public:
    explicit WebView(std::vector<IID> claims = every_webview_interface()) : Claiming(std::move(claims)) {}

    HRESULT add_event(std::string_view event, IUnknown* handler, EventRegistrationToken* token) override {
        return events.add(event, handler, token);
    }
    HRESULT remove_event(std::string_view event, EventRegistrationToken token) override {
        return events.remove(event, token);
    }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** value) override {
        return settings.CopyTo(value);
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return co_string(source, value); }
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* value) override { return co_string(title, value); }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        source = narrow(uri);
        calls.push_back("navigate " + source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override {
        source = "about:blank";
        calls.emplace_back("navigate to string");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        calls.emplace_back("reload");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        scripts.push_back(narrow(script));
        scripts_pending.emplace_back(handler);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler*) override {
        calls.push_back("script " + narrow(script));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        posted.push_back(narrow(json));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND kind) override {
        calls.emplace_back(kind == COREWEBVIEW2_PRINT_DIALOG_KIND_SYSTEM ? "print dialog"
                                                                         : "browser print dialog");
        return S_OK;
    }

    // Adds every start-up script asked for so far.
    void finish_scripts() {
        auto pending = std::move(scripts_pending);
        scripts_pending.clear();
        for (const auto& handler : pending) handler->Invoke(S_OK, L"script");
    }

    Subscriptions events;
    ComPtr<Settings> settings = make<Settings>();
    std::string source;
    std::string title;
    std::vector<std::string> calls;
    std::vector<std::string> scripts;
    std::vector<ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>> scripts_pending;
    std::vector<std::string> posted;
};

class Controller final : public Claiming<NotImplemented<ICoreWebView2Controller>> {
public:
    explicit Controller(ComPtr<WebView> webview)
        : Claiming(ids<ICoreWebView2Controller>()), webview(std::move(webview)) {}

    HRESULT add_event(std::string_view event, IUnknown* handler, EventRegistrationToken* token) override {
        return events.add(event, handler, token);
    }
    HRESULT remove_event(std::string_view event, EventRegistrationToken token) override {
        return events.remove(event, token);
    }

    // A controller without a webview answers as a closed one does.
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** value) override {
        if (!webview) {
            *value = nullptr;
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        }
        return webview->QueryInterface(IID_PPV_ARGS(value));
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override { return bounds = value, S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
        calls.emplace_back(value ? "visible" : "hidden");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* value) override { return *value = zoom, S_OK; }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double value) override {
        zoom = value;
        calls.push_back("zoom " + std::to_string(value));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        calls.emplace_back("close");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        calls.emplace_back(reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC ? "focus" : "focus by tab");
        return S_OK;
    }

    ComPtr<WebView> webview;
    Subscriptions events;
    RECT bounds{};
    double zoom = 1.0;
    std::vector<std::string> calls;
};

// Holds each controller request until the test delivers it, as the engine answers later.
class Environment final : public Claiming<NotImplemented<ICoreWebView2Environment>> {
public:
    Environment() : Claiming(ids<ICoreWebView2Environment>()) {}

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND window, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        if (FAILED(refuse)) return refuse;
        requests.push_back({window, handler});
        return S_OK;
    }

    // Answers the oldest request with a new controller whose webview claims `claims`.
    ComPtr<Controller> deliver(std::vector<IID> claims = every_webview_interface()) {
        return answer(S_OK, make<Controller>(make<WebView>(std::move(claims))));
    }
    // Answers the oldest request with `result` and `controller` as they are.
    ComPtr<Controller> answer(HRESULT result, ComPtr<Controller> controller) {
        auto request = std::move(requests.front());
        requests.erase(requests.begin());
        request.handler->Invoke(result, controller.Get());
        return controller;
    }

    // What CreateCoreWebView2Controller returns at once when it fails.
    HRESULT refuse = S_OK;

    struct Request {
        HWND window;
        ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler;
    };
    std::vector<Request> requests;
};

class CertificateErrorArgs final
    : public Claiming<NotImplemented<ICoreWebView2ServerCertificateErrorDetectedEventArgs>> {
public:
    CertificateErrorArgs() : Claiming(ids<ICoreWebView2ServerCertificateErrorDetectedEventArgs>()) {}
    HRESULT STDMETHODCALLTYPE put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION value) override {
        return action = value, S_OK;
    }
    std::optional<COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION> action;
};

}  // namespace merrowin::platform::win32::fake
