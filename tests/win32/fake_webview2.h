// Small stand-ins for the WebView2 interfaces the page translation touches: event arguments,
// deferrals, window features and the download operation. COM's rules are kept: QueryInterface
// answers IUnknown and every base interface (AddRef on success, null and E_NOINTERFACE
// otherwise), strings handed out are CoTaskMemAlloc'ed, event tokens are distinct, and a
// deferral counts its completions so a test can require exactly one.
#pragma once

#include <windows.h>

#include "webview2_uuids.h"

#include <atomic>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32/com_handler.h"
#include "platform/winapi/win32_text.h"

namespace merrowin::platform::win32::fake {

template <typename T, typename... Args>
ComPtr<T> make(Args&&... args) {
    return adopt<T>(new T(std::forward<Args>(args)...));
}

// A string as the engine hands one out: the caller frees it with CoTaskMemFree.
inline HRESULT co_string(std::wstring_view text, LPWSTR* out) {
    // Tested before allocating, so a null target leaves no buffer behind.
    if (out == nullptr) return E_POINTER;
    // The size is in bytes and has room for the terminator: "abc" takes (3 + 1) * 2 = 8 bytes with
    // Windows' two-byte wchar_t.
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
    // A view need not end in a null, so the terminator is written here rather than copied. Empty
    // text gives a one-character buffer, not a null pointer.
    copy[text.size()] = L'\0';
    *out = copy;
    return S_OK;
}
inline HRESULT co_string(std::string_view text, LPWSTR* out) {
    // The widened temporary lives until the end of this full expression, long enough for the inner
    // overload to copy it.
    return co_string(std::wstring_view(widen(text)), out);
}

class Deferral final : public ComObject<ICoreWebView2Deferral> {
public:
    explicit Deferral(std::vector<std::string>* steps = nullptr) : steps_(steps) {}
    HRESULT STDMETHODCALLTYPE Complete() override {
        // Counted before the result is chosen, so a second call returns E_UNEXPECTED and still
        // shows up as completed == 2.
        ++completed;
        // Repeated completions are logged too. A deferral made without a list, as a download's is,
        // just counts.
        if (steps_) steps_->push_back("complete");
        return completed == 1 ? S_OK : E_UNEXPECTED;
    }
    int completed = 0;

private:
    // Borrowed, not owned: the list has to outlive every Complete call. A new-window deferral
    // points into its NewWindowArgs, so those arguments must still exist when it is completed.
    std::vector<std::string>* steps_;
};

class WebMessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    // An empty `text` stands for a page that posted something other than a string.
    WebMessageArgs(std::string source, std::optional<std::string> text)
        : source_(std::move(source)), text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return co_string(source_, value); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
        // The text is put between quotes as it stands, without escaping: ping becomes "ping".
        // Without text the answer is an empty object.
        return co_string(text_ ? "\"" + *text_ + "\"" : std::string("{}"), value);
    }
    // As WebView2: E_INVALIDARG when the page posted something other than a string.
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
        // The output is nulled along with the error, so a caller that frees it regardless passes
        // null to CoTaskMemFree, which does nothing.
        if (!text_) {
            *value = nullptr;
            return E_INVALIDARG;
        }
        return co_string(*text_, value);
    }

private:
    std::string source_;
    std::optional<std::string> text_;
};

class NavigationStartingArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
public:
    // Give the same id to a NavigationCompletedArgs when the two events should belong to one
    // navigation.
    NavigationStartingArgs(std::string uri, UINT64 id) : uri_(std::move(uri)), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return co_string(uri_, value); }
    // The comma operator stores the value first and then yields S_OK as the return value; the
    // short accessors below use the same form.
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return *value = TRUE, S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override { return *value = FALSE, S_OK; }
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** value) override {
        *value = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return *value = cancel, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override { return cancel = value, S_OK; }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override { return *value = id_, S_OK; }
    BOOL cancel = FALSE;

private:
    std::string uri_;
    UINT64 id_;
};

// The HTTP status belongs to the newer interface, so a handler given the older one has to reach it
// through QueryInterface.
class NavigationCompletedArgs final : public ComObject<ICoreWebView2NavigationCompletedEventArgs2,
                                                       ICoreWebView2NavigationCompletedEventArgs> {
public:
    // The values are reported independently and not checked against each other: success with an
    // error status is passed on as given, so the test picks a combination that makes sense.
    NavigationCompletedArgs(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status)
        : id_(id), success_(success), status_(status), http_status_(http_status) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override { return *value = success_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
        return *value = status_, S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override { return *value = id_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* value) override { return *value = http_status_, S_OK; }

private:
    UINT64 id_;
    bool success_;
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
    int http_status_;
};

class ContentLoadingArgs final : public ComObject<ICoreWebView2ContentLoadingEventArgs> {
public:
    explicit ContentLoadingArgs(UINT64 id) : id_(id) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override { return *value = FALSE, S_OK; }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override { return *value = id_, S_OK; }

private:
    UINT64 id_;
};

class ExternalSchemeArgs final : public ComObject<ICoreWebView2LaunchingExternalUriSchemeEventArgs> {
public:
    explicit ExternalSchemeArgs(std::string uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return co_string(uri_, value); }
    HRESULT STDMETHODCALLTYPE get_InitiatingOrigin(LPWSTR* value) override { return co_string("", value); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return *value = TRUE, S_OK; }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return *value = cancel, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override { return cancel = value, S_OK; }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** value) override {
        *value = nullptr;
        return E_NOTIMPL;
    }
    BOOL cancel = FALSE;

private:
    std::string uri_;
};

// Whether a value is present is kept apart from the value itself. With size {800, 600}, HasSize is
// TRUE, Width 800 and Height 600; with no size, HasSize is FALSE and both read 0. A size of {0, 0}
// still counts as present.
class WindowFeatures final : public ComObject<ICoreWebView2WindowFeatures> {
public:
    std::optional<std::pair<UINT32, UINT32>> size;      // width, height
    std::optional<std::pair<UINT32, UINT32>> position;  // left, top
    HRESULT STDMETHODCALLTYPE get_HasPosition(BOOL* value) override {
        return *value = position.has_value(), S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HasSize(BOOL* value) override { return *value = size.has_value(), S_OK; }
    HRESULT STDMETHODCALLTYPE get_Left(UINT32* value) override {
        return *value = position ? position->first : 0, S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Top(UINT32* value) override {
        return *value = position ? position->second : 0, S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Height(UINT32* value) override {
        return *value = size ? size->second : 0, S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Width(UINT32* value) override {
        return *value = size ? size->first : 0, S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ShouldDisplayMenuBar(BOOL* value) override { return *value = FALSE, S_OK; }
    HRESULT STDMETHODCALLTYPE get_ShouldDisplayStatus(BOOL* value) override { return *value = FALSE, S_OK; }
    HRESULT STDMETHODCALLTYPE get_ShouldDisplayToolbar(BOOL* value) override { return *value = FALSE, S_OK; }
    HRESULT STDMETHODCALLTYPE get_ShouldDisplayScrollBars(BOOL* value) override {
        return *value = TRUE, S_OK;
    }
};

class NewWindowArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    // The features start with neither size nor position; a test sets them through the public
    // member before raising the event.
    explicit NewWindowArgs(std::string uri)
        : uri_(std::move(uri)), features(make<WindowFeatures>()), deferral(make<Deferral>(&steps)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return co_string(uri_, value); }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* value) override {
        // Setter calls and completion land in one list, so a caller that sets the window, marks
        // the request handled and completes leaves "new window", "handled", "complete", and a test
        // can require that order.
        steps.push_back("new window");
        // Kept without AddRef. FakeController::native_webview returns the address of its
        // ControllerLog, which is no COM object, so a reference call on it would go through a
        // vtable that isn't there.
        new_window = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** value) override {
        *value = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        // Logged for FALSE as well as TRUE; `handled` tells which it was.
        steps.push_back("handled");
        return handled = value, S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override { return *value = handled, S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return *value = TRUE, S_OK; }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** value) override {
        // Each call hands out the same deferral with a new reference. Two takes, each completed,
        // therefore give deferrals_taken == 2 and completed == 2, the second completion failing.
        ++deferrals_taken;
        return deferral.CopyTo(value);
    }
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** value) override {
        return features.CopyTo(value);
    }

    // Only compared, never called: the fake controller's stand-in pointer.
    void* new_window = nullptr;
    BOOL handled = FALSE;
    int deferrals_taken = 0;
    std::vector<std::string> steps;

private:
    std::string uri_;

public:
    ComPtr<WindowFeatures> features;
    ComPtr<Deferral> deferral;
};

class DownloadOperation final : public ComObject<ICoreWebView2DownloadOperation> {
public:
    DownloadOperation(std::string uri, std::wstring result_path)
        : uri_(std::move(uri)), result_path_(std::move(result_path)) {}
    HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler*,
                                                       EventRegistrationToken* token) override {
        return token->value = ++next_token_, S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventRegistrationToken) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE add_EstimatedEndTimeChanged(ICoreWebView2EstimatedEndTimeChangedEventHandler*,
                                                          EventRegistrationToken* token) override {
        return token->value = ++next_token_, S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_EstimatedEndTimeChanged(EventRegistrationToken) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                               EventRegistrationToken* token) override {
        state_changed_ = handler;
        token->value = state_token_ = ++next_token_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) override {
        if (token.value != state_token_ || !state_changed_) return E_INVALIDARG;
        state_changed_.Reset();
        ++removed;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return co_string(uri_, value); }
    HRESULT STDMETHODCALLTYPE get_ContentDisposition(LPWSTR* value) override { return co_string("", value); }
    HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR* value) override {
        return co_string("application/pdf", value);
    }
    HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* value) override { return *value = 4, S_OK; }
    HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* value) override { return *value = 4, S_OK; }
    HRESULT STDMETHODCALLTYPE get_EstimatedEndTime(LPWSTR* value) override { return co_string("", value); }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* value) override {
        return co_string(std::wstring_view(result_path_), value);
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* value) override {
        return *value = state_, S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* value) override {
        return *value = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED, S_OK;
    }
    HRESULT STDMETHODCALLTYPE Cancel() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Pause() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Resume() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_CanResume(BOOL* value) override { return *value = can_resume, S_OK; }
    // Whether the engine could resume it once interrupted.
    BOOL can_resume = FALSE;

    [[nodiscard]] bool watched() const { return state_changed_ != nullptr; }
    // Moves to `state` and raises StateChanged, holding the handler through the call as the
    // engine does.
    void change_state(COREWEBVIEW2_DOWNLOAD_STATE state) {
        // Stored before the call, because a handler that asks the sender for get_State must see
        // the new state.
        state_ = state;
        // The copy keeps the handler alive if it unsubscribes from inside Invoke, which resets
        // state_changed_. The event arguments are null, so a handler has to work from the sender.
        if (auto handler = state_changed_) handler->Invoke(this, nullptr);
    }
    int removed = 0;

private:
    std::string uri_;
    std::wstring result_path_;
    COREWEBVIEW2_DOWNLOAD_STATE state_ = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    ComPtr<ICoreWebView2StateChangedEventHandler> state_changed_;
    INT64 state_token_ = 0;
    INT64 next_token_ = 0;
};

class DownloadStartingArgs final : public ComObject<ICoreWebView2DownloadStartingEventArgs> {
public:
    DownloadStartingArgs(ComPtr<DownloadOperation> operation, std::wstring proposed)
        : operation(std::move(operation)), proposed_(std::move(proposed)) {}
    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** value) override {
        return operation.CopyTo(value);
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return *value = cancel, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override { return cancel = value, S_OK; }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* value) override {
        return co_string(std::wstring_view(proposed_), value);
    }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR value) override {
        // Set even when the same path is written back, so a test can tell an untouched proposal
        // from one confirmed unchanged.
        path_changed = true;
        // Later reads of get_ResultFilePath return this path. The pointer must not be null, since
        // a std::wstring is assigned from it.
        proposed_ = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override { return *value = handled, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { return handled = value, S_OK; }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** value) override {
        ++deferrals_taken;
        return deferral->QueryInterface(IID_PPV_ARGS(value));
    }

    ComPtr<DownloadOperation> operation;
    // Made without a list of steps: a download test can check the number of completions, not their
    // order against the setters.
    ComPtr<Deferral> deferral = make<Deferral>();
    BOOL cancel = FALSE;
    BOOL handled = FALSE;
    bool path_changed = false;
    int deferrals_taken = 0;

private:
    std::wstring proposed_;
};

// The reason is on the newer interface, the kind on the older, so a handler given the older one
// needs QueryInterface to read the reason.
class ProcessFailedArgs final
    : public ComObject<ICoreWebView2ProcessFailedEventArgs2, ICoreWebView2ProcessFailedEventArgs> {
public:
    ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason)
        : kind_(kind), reason_(reason) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) override {
        return *value = kind_, S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* value) override {
        return *value = reason_, S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ExitCode(int* value) override { return *value = 1, S_OK; }
    HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* value) override { return co_string("", value); }
    HRESULT STDMETHODCALLTYPE
    get_FrameInfosForFailedProcess(ICoreWebView2FrameInfoCollection** value) override {
        *value = nullptr;
        return E_NOTIMPL;
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
    COREWEBVIEW2_PROCESS_FAILED_REASON reason_;
};

class AcceleratorKeyArgs final : public ComObject<ICoreWebView2AcceleratorKeyPressedEventArgs> {
public:
    AcceleratorKeyArgs(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key) : kind_(kind), key_(key) {}
    HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* value) override {
        return *value = kind_, S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* value) override { return *value = key_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* value) override { return *value = 0, S_OK; }
    HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* value) override {
        *value = COREWEBVIEW2_PHYSICAL_KEY_STATUS{};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override { return *value = handled, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { return handled = value, S_OK; }
    // Starts FALSE, so TRUE afterwards means the code under test claimed the key.
    BOOL handled = FALSE;

private:
    COREWEBVIEW2_KEY_EVENT_KIND kind_;
    UINT key_;
};

}  // namespace merrowin::platform::win32::fake
