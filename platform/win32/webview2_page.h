// WebView2's page events translated into the window's PageEvents: one function per event, taking
// the engine's event arguments, so each can be tested against small stand-ins of those interfaces.
// webview2_environment.cpp subscribes them on every webview. Main thread.
#pragma once

#include <windows.h>

#include "webview2_uuids.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/win32/webview_seam.h"
#include "platform/winapi/win32_text.h"

namespace merrowin::platform::win32 {

// A wide string the engine allocated (CoTaskMemAlloc), freed here.
inline std::wstring take_wide(LPWSTR text) {
    std::wstring result = text ? std::wstring(text) : std::wstring();
    CoTaskMemFree(text);
    return result;
}

// What an engine getter of a string (`get(LPWSTR*)`) gives; empty when it fails.
template <typename Get>
std::wstring read_wide(Get get) {
    LPWSTR value = nullptr;
    HRESULT result = get(&value);
    std::wstring text = take_wide(value);
    return SUCCEEDED(result) ? text : std::wstring();
}

template <typename Get>
std::string read_text(Get get) {
    return narrow(read_wide(std::move(get)));
}

// The modifier keys held with a key.
struct KeyModifiers {
    bool control = false;
    bool shift = false;
    bool alt = false;
};

// As the keyboard state of the calling thread has them (GetKeyState).
[[nodiscard]] KeyModifiers current_modifiers();

// F5 and Ctrl+R reload; Ctrl+plus (also Ctrl+= and Ctrl+Shift+plus), Ctrl+minus and Ctrl+0 zoom,
// on the main keys and the keypad; Ctrl+P prints.
[[nodiscard]] std::optional<Shortcut> shortcut_for(UINT virtual_key, KeyModifiers modifiers);

// Cancelled for a cancelled navigation, Insecure for a certificate the engine did not accept,
// Unreachable for everything else.
[[nodiscard]] LoadFailureKind failure_kind(COREWEBVIEW2_WEB_ERROR_STATUS status);
// The status's name, for the log ("HOST_NAME_NOT_RESOLVED").
[[nodiscard]] std::string web_error_name(COREWEBVIEW2_WEB_ERROR_STATUS status);

// The reason's name, for the log ("NETWORK_FAILED").
[[nodiscard]] std::string download_interrupt_name(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason);

// WebMessageReceived (top-level document only): the sender's address and the posted text.
HRESULT on_web_message_received(PageEvents& events, ICoreWebView2WebMessageReceivedEventArgs* args);
// NavigationStarting (top-level document only): cancelled when the window says no.
HRESULT on_navigation_starting(PageEvents& events, ICoreWebView2NavigationStartingEventArgs* args);
// ContentLoading: the navigation's new document is in place, before its scripts run.
HRESULT on_content_loading(PageEvents& events, ICoreWebView2ContentLoadingEventArgs* args);
// NavigationCompleted: a page, or a failure of a kind. A navigation the server answered (an HTTP
// status, 404 included) shows the server's page and counts as a page.
HRESULT on_navigation_completed(PageEvents& events, ICoreWebView2NavigationCompletedEventArgs* args);
// NewWindowRequested: deferred until the window built for it has its webview ready, which is then
// the request's new window; refused (Handled) when none takes it. The deferral is completed once.
HRESULT on_new_window_requested(PageEvents& events, ICoreWebView2NewWindowRequestedEventArgs* args);
// DownloadStarting: to the path the engine proposes, without the engine's download interface;
// watched through the operation's StateChanged until it completes, or is interrupted for good (an
// interruption the engine can resume is logged and watched on), and its end reported once.
HRESULT on_download_starting(PageEvents& events, ICoreWebView2DownloadStartingEventArgs* args);
// LaunchingExternalUriScheme (runtimes with ICoreWebView2_18): the engine never asks the user to
// open another program; the window decides, or the engine's default stays when it has no rule.
HRESULT on_launching_external_uri_scheme(PageEvents& events,
                                         ICoreWebView2LaunchingExternalUriSchemeEventArgs* args);
// ProcessFailed: the top-level document's render process or the browser process ended.
HRESULT on_process_failed(PageEvents& events, ICoreWebView2ProcessFailedEventArgs* args);
// AcceleratorKeyPressed: a shell key is handled (the page does not get it) and reported.
HRESULT on_accelerator_key_pressed(PageEvents& events, ICoreWebView2AcceleratorKeyPressedEventArgs* args,
                                   KeyModifiers modifiers);

}  // namespace merrowin::platform::win32
