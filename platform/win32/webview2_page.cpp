// WebView2's page events in the seam's terms. Strings the engine returns are CoTaskMem allocations
// the caller frees; an event whose arguments cannot be read is let through with the engine's
// default rather than guessed at.
#include "platform/win32/webview2_page.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "foundation/log/log.h"
#include "platform/win32/com_handler.h"
#include "platform/winapi/win32_text.h"

namespace merrowin::platform::win32 {
namespace {

// Watches one download to its end and reports it once. The operation is referenced until then,
// and the StateChanged registration is undone when it ends, which breaks the operation's
// reference to the handler.
struct DownloadWatch {
    // Non-null only while the download is still being watched: download_state_changed moves it out
    // at the end, and on_download_starting clears it when the registration fails.
    ComPtr<ICoreWebView2DownloadOperation> operation;
    EventRegistrationToken token{};
    std::string url;
    DownloadFinishedHandler finished;
};

HRESULT download_state_changed(const std::shared_ptr<DownloadWatch>& captured) {
    // The registration holds the captured copy; removing it below may destroy that copy.
    auto watch = captured;
    if (!watch->operation) return S_OK;
    COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    if (FAILED(watch->operation->get_State(&state)) || state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
        return S_OK;
    }
    bool completed = state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
    if (!completed) {
        COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
        watch->operation->get_InterruptReason(&reason);
        BOOL resumable = FALSE;
        if (FAILED(watch->operation->get_CanResume(&resumable))) resumable = FALSE;
        log::warn(log::TARGET_SHELL, "a download was interrupted: {}", download_interrupt_name(reason));
        // The engine resumes some interrupted downloads by itself; with no download interface of
        // its own shown, only this watch sees such a one complete.
        if (resumable) return S_OK;
    }
    std::optional<std::filesystem::path> path;
    if (completed) {
        auto file = read_wide([&](LPWSTR* value) { return watch->operation->get_ResultFilePath(value); });
        if (!file.empty()) path = std::filesystem::path(file);
    }
    auto operation = std::move(watch->operation);
    operation->remove_StateChanged(watch->token);
    watch->finished(DownloadFinished{watch->url, path, completed});
    return S_OK;
}

}  // namespace

// GetKeyState answers for the messages the calling thread has already taken from its queue, so
// this must run on the thread handling the key press. The high bit means held down; the low bit is
// only the toggle state. VK_MENU is Alt.
KeyModifiers current_modifiers() {
    auto held = [](int key) { return (GetKeyState(key) & 0x8000) != 0; };
    return KeyModifiers{held(VK_CONTROL), held(VK_SHIFT), held(VK_MENU)};
}

// Modifiers must match exactly: Ctrl+R reloads, but Ctrl+Shift+R gives nothing. Any combination
// with Alt gives nothing either, which also leaves AltGr, reported by Windows as Ctrl+Alt, free
// for typing. Letters and digits have their uppercase ASCII codes as virtual keys, so 'R' matches
// whatever the Caps Lock state.
std::optional<Shortcut> shortcut_for(UINT virtual_key, KeyModifiers modifiers) {
    bool plain = !modifiers.control && !modifiers.shift && !modifiers.alt;
    bool control = modifiers.control && !modifiers.shift && !modifiers.alt;
    // "+" needs Shift on many layouts.
    bool control_shift = modifiers.control && modifiers.shift && !modifiers.alt;
    switch (virtual_key) {
        case VK_F5:
            if (plain) return Shortcut::Reload;
            break;
        case 'R':
            if (control) return Shortcut::Reload;
            break;
        case 'P':
            if (control) return Shortcut::Print;
            break;
        // The main keyboard and the numeric pad send different virtual keys for the same sign.
        // Shift is accepted here but not for zooming out, so Ctrl+Shift with VK_OEM_MINUS gives
        // nothing.
        case VK_OEM_PLUS:
        case VK_ADD:
            if (control || control_shift) return Shortcut::ZoomIn;
            break;
        case VK_OEM_MINUS:
        case VK_SUBTRACT:
            if (control) return Shortcut::ZoomOut;
            break;
        case '0':
        case VK_NUMPAD0:
            if (control) return Shortcut::ZoomReset;
            break;
        default: break;
    }
    return std::nullopt;
}

// Anything not listed, a timeout or a status added by a later runtime included, counts as
// Unreachable. Only the certificate statuses become Insecure.
LoadFailureKind failure_kind(COREWEBVIEW2_WEB_ERROR_STATUS status) {
    switch (status) {
        case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED: return LoadFailureKind::Cancelled;
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID: return LoadFailureKind::Insecure;
        default: return LoadFailureKind::Unreachable;
    }
}

// Each name is the engine's constant without its common prefix. A status without a case still gets
// a distinct text from its number: UNKNOWN, which is 0, becomes "web error 0".
std::string web_error_name(COREWEBVIEW2_WEB_ERROR_STATUS status) {
    switch (status) {
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
            return "CERTIFICATE_COMMON_NAME_IS_INCORRECT";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED: return "CERTIFICATE_EXPIRED";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
            return "CLIENT_CERTIFICATE_CONTAINS_ERRORS";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED: return "CERTIFICATE_REVOKED";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID: return "CERTIFICATE_IS_INVALID";
        case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE: return "SERVER_UNREACHABLE";
        case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT: return "TIMEOUT";
        case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
            return "ERROR_HTTP_INVALID_SERVER_RESPONSE";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED: return "CONNECTION_ABORTED";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET: return "CONNECTION_RESET";
        case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED: return "DISCONNECTED";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT: return "CANNOT_CONNECT";
        case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED: return "HOST_NAME_NOT_RESOLVED";
        case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED: return "OPERATION_CANCELED";
        case COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED: return "REDIRECT_FAILED";
        case COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR: return "UNEXPECTED_ERROR";
        case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED:
            return "VALID_AUTHENTICATION_CREDENTIALS_REQUIRED";
        case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED:
            return "VALID_PROXY_AUTHENTICATION_REQUIRED";
        default: return "web error " + std::to_string(static_cast<int>(status));
    }
}

std::string download_interrupt_name(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
    switch (reason) {
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE: return "NONE";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED: return "FILE_FAILED";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED: return "FILE_ACCESS_DENIED";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE: return "FILE_NO_SPACE";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NAME_TOO_LONG: return "FILE_NAME_TOO_LONG";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_LARGE: return "FILE_TOO_LARGE";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_MALICIOUS: return "FILE_MALICIOUS";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TRANSIENT_ERROR: return "FILE_TRANSIENT_ERROR";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_BLOCKED_BY_POLICY: return "FILE_BLOCKED_BY_POLICY";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_SECURITY_CHECK_FAILED:
            return "FILE_SECURITY_CHECK_FAILED";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT: return "FILE_TOO_SHORT";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_HASH_MISMATCH: return "FILE_HASH_MISMATCH";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED: return "NETWORK_FAILED";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_TIMEOUT: return "NETWORK_TIMEOUT";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_DISCONNECTED: return "NETWORK_DISCONNECTED";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_SERVER_DOWN: return "NETWORK_SERVER_DOWN";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_INVALID_REQUEST: return "NETWORK_INVALID_REQUEST";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_FAILED: return "SERVER_FAILED";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE: return "SERVER_NO_RANGE";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_BAD_CONTENT: return "SERVER_BAD_CONTENT";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_UNAUTHORIZED: return "SERVER_UNAUTHORIZED";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CERTIFICATE_PROBLEM:
            return "SERVER_CERTIFICATE_PROBLEM";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_FORBIDDEN: return "SERVER_FORBIDDEN";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_UNEXPECTED_RESPONSE:
            return "SERVER_UNEXPECTED_RESPONSE";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CONTENT_LENGTH_MISMATCH:
            return "SERVER_CONTENT_LENGTH_MISMATCH";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CROSS_ORIGIN_REDIRECT:
            return "SERVER_CROSS_ORIGIN_REDIRECT";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED: return "USER_CANCELED";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_SHUTDOWN: return "USER_SHUTDOWN";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_PAUSED: return "USER_PAUSED";
        default: return "interrupt reason " + std::to_string(static_cast<int>(reason));
    }
}

HRESULT on_web_message_received(PageEvents& events, ICoreWebView2WebMessageReceivedEventArgs* args) {
    // The engine's own account of which document posted the message, so the receiver need not rely
    // on anything the message says about its origin.
    std::string source = read_text([&](LPWSTR* value) { return args->get_Source(value); });
    LPWSTR posted = nullptr;
    // Fails when the page posted something other than a string; nothing else is ever parsed.
    HRESULT result = args->TryGetWebMessageAsString(&posted);
    // Taken before the result is checked, so the string is handed over for freeing on both paths.
    std::wstring text = take_wide(posted);
    if (FAILED(result)) {
        // No value means "not a string"; a page that posts an empty string arrives below as an
        // empty text instead.
        events.web_message(source, std::nullopt);
    } else {
        events.web_message(source, narrow(text));
    }
    return S_OK;
}

HRESULT on_navigation_starting(PageEvents& events, ICoreWebView2NavigationStartingEventArgs* args) {
    std::string uri = read_text([&](LPWSTR* value) { return args->get_Uri(value); });
    UINT64 id = 0;
    args->get_NavigationId(&id);
    // The answer is needed before this handler returns, as no deferral is taken. A cancelled
    // navigation still completes, with OPERATION_CANCELED, and so reaches on_navigation_completed
    // under the same id.
    if (!events.navigation_starting(id, uri)) args->put_Cancel(TRUE);
    return S_OK;
}

HRESULT on_content_loading(PageEvents& events, ICoreWebView2ContentLoadingEventArgs* args) {
    UINT64 id = 0;
    args->get_NavigationId(&id);
    events.document_committed(id);
    return S_OK;
}

HRESULT on_navigation_completed(PageEvents& events, ICoreWebView2NavigationCompletedEventArgs* args) {
    UINT64 id = 0;
    args->get_NavigationId(&id);
    // If the flag cannot be read, the navigation is treated as failed and judged by the status
    // below.
    BOOL success = FALSE;
    args->get_IsSuccess(&success);
    if (success) {
        events.navigation_completed(id, std::nullopt);
        return S_OK;
    }
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    args->get_WebErrorStatus(&status);
    // Older runtimes lack this interface; the HTTP status then stays 0 and the web error alone
    // decides.
    ComPtr<ICoreWebView2NavigationCompletedEventArgs2> answered;
    int http_status = 0;
    if (SUCCEEDED(args->QueryInterface(IID_PPV_ARGS(&answered))) && answered)
        answered->get_HttpStatusCode(&http_status);
    // A non-zero HTTP status means a server answered, so a 404 is reported as completed without an
    // error and the server's own page stands. A cancelled navigation may already have had its
    // response, say a 200, and must still be reported as Cancelled.
    if (http_status != 0 && status != COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) {
        events.navigation_completed(id, std::nullopt);
        return S_OK;
    }
    events.navigation_completed(id, NavigationError{failure_kind(status), web_error_name(status)});
    return S_OK;
}

HRESULT on_new_window_requested(PageEvents& events, ICoreWebView2NewWindowRequestedEventArgs* args) {
    // The deferral makes the engine wait for Complete(), so the new window's webview can be
    // supplied after this handler has returned.
    ComPtr<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(&deferral))) deferral.Reset();
    NewWindowRequest request;
    request.url = read_text([&](LPWSTR* value) { return args->get_Uri(value); });
    ComPtr<ICoreWebView2WindowFeatures> features;
    if (SUCCEEDED(args->get_WindowFeatures(&features)) && features) {
        BOOL has_size = FALSE;
        BOOL has_position = FALSE;
        UINT32 left = 0, top = 0, width = 0, height = 0;
        features->get_HasSize(&has_size);
        features->get_HasPosition(&has_position);
        // Size and position are each set only when both of their values can be read. For example,
        // window.open with width=400 and height=300 but no position gives Size{400, 300} and
        // leaves `position` unset.
        if (has_size && SUCCEEDED(features->get_Width(&width)) && SUCCEEDED(features->get_Height(&height))) {
            request.size = Size{static_cast<double>(width), static_cast<double>(height)};
        }
        if (has_position && SUCCEEDED(features->get_Left(&left)) && SUCCEEDED(features->get_Top(&top))) {
            request.position = Position{static_cast<double>(left), static_cast<double>(top)};
        }
    }
    auto slot = std::make_shared<NewWindowSlot>();
    // The closure holds its own references to the arguments and the deferral, which must outlive
    // this call when the slot is filled later.
    slot->fill = [args = ComPtr<ICoreWebView2NewWindowRequestedEventArgs>(args),
                  deferral](WebviewController* controller) {
        // native_webview() returns a bare pointer that must really be an ICoreWebView2. A
        // controller already closed returns null and counts as a refusal.
        auto* webview = controller ? static_cast<ICoreWebView2*>(controller->native_webview()) : nullptr;
        // Refused, or a webview the engine will not take: the page's window.open gets no window.
        if (webview == nullptr || FAILED(args->put_NewWindow(webview))) args->put_Handled(TRUE);
        // Last, because the engine acts on the arguments as they stand once the deferral
        // completes.
        if (deferral) deferral->Complete();
    };
    events.new_window_requested(std::move(request), slot);
    // Nobody took the slot, so the request is refused at once; otherwise the deferral would stay
    // open and the opening page would keep waiting.
    if (!slot->adopted) slot->fill_once(nullptr);
    return S_OK;
}

HRESULT on_download_starting(PageEvents& events, ICoreWebView2DownloadStartingEventArgs* args) {
    ComPtr<ICoreWebView2DownloadOperation> operation;
    if (FAILED(args->get_DownloadOperation(&operation))) operation.Reset();
    std::string url =
        operation ? read_text([&](LPWSTR* value) { return operation->get_Uri(value); }) : std::string();
    // The engine's proposal (the user's Downloads folder, a taken name already made free) stays.
    std::wstring path = read_wide([&](LPWSTR* value) { return args->get_ResultFilePath(value); });
    // No download interface of the engine's.
    args->put_Handled(TRUE);
    // There are three answers: no value cancels the download, an empty handler lets it run
    // unreported, and a callable handler has its end watched. Without an operation the URL is
    // empty and the download can still be refused, but not watched.
    auto finished = events.download_starting(url, std::filesystem::path(path));
    if (!finished) {
        args->put_Cancel(TRUE);
        return S_OK;
    }
    if (!*finished || !operation) return S_OK;
    auto watch = std::make_shared<DownloadWatch>();
    watch->operation = operation;
    watch->url = std::move(url);
    watch->finished = std::move(*finished);
    // The handler's copy of `watch` keeps it alive after this function returns, for as long as the
    // operation holds the handler.
    auto handler = make_handler<ICoreWebView2StateChangedEventHandler>(
        [watch](ICoreWebView2DownloadOperation*, IUnknown*) -> HRESULT {
            return download_state_changed(watch);
        });
    // The token goes into the shared watch, where download_state_changed finds it for the removal.
    // On failure, the reset drops the operation and the download carries on without a report.
    if (FAILED(operation->add_StateChanged(handler.Get(), &watch->token))) watch->operation.Reset();
    return S_OK;
}

HRESULT on_launching_external_uri_scheme(PageEvents& events,
                                         ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
    std::string uri = read_text([&](LPWSTR* value) { return args->get_Uri(value); });
    if (events.external_scheme(uri)) args->put_Cancel(TRUE);
    return S_OK;
}

HRESULT on_process_failed(PageEvents& events, ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        // Every webview of the environment depends on this process, so its end is reported apart
        // from that of a single page's renderer.
        events.browser_process_ended();
        return S_OK;
    }
    // Frames', the GPU's and helpers' processes the engine replaces by itself; an unresponsive
    // page is reported again as long as it stays so, and the user may still wait for it.
    if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) return S_OK;
    // Stays Other when the runtime lacks the detailed arguments, when the reason cannot be read,
    // and for reasons other than the two below.
    WebProcessEnd end = WebProcessEnd::Other;
    ComPtr<ICoreWebView2ProcessFailedEventArgs2> detailed;
    COREWEBVIEW2_PROCESS_FAILED_REASON reason = COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
    if (SUCCEEDED(args->QueryInterface(IID_PPV_ARGS(&detailed))) && detailed &&
        SUCCEEDED(detailed->get_Reason(&reason))) {
        if (reason == COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED) end = WebProcessEnd::Crashed;
        if (reason == COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY)
            end = WebProcessEnd::ExceededMemoryLimit;
    }
    events.render_process_ended(end);
    return S_OK;
}

HRESULT on_accelerator_key_pressed(PageEvents& events, ICoreWebView2AcceleratorKeyPressedEventArgs* args,
                                   KeyModifiers modifiers) {
    COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
    if (FAILED(args->get_KeyEventKind(&kind))) return S_OK;
    // Key releases are ignored, or each press would act twice. Repeats while a key is held arrive
    // as further key-downs and do pass.
    if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN) {
        return S_OK;
    }
    UINT key = 0;
    if (FAILED(args->get_VirtualKey(&key))) return S_OK;
    auto shortcut = shortcut_for(key, modifiers);
    if (!shortcut) return S_OK;
    // Keeps the engine from also running its own action for the key, such as its print command on
    // Ctrl+P. Keys that match no shortcut are left unhandled and go on to the page.
    args->put_Handled(TRUE);
    events.shortcut(*shortcut);
    return S_OK;
}

}  // namespace merrowin::platform::win32
