// WebView2 behind the host's environment interface (webview_seam.h), over an engine
// environment already made: the loader's in the program (webview2_environment_factory), a
// stand-in in the tests. Main thread.
#pragma once

#include <windows.h>

#include "webview2_uuids.h"

#include <memory>

#include "platform/win32/com_handler.h"
#include "platform/win32/webview_seam.h"

namespace merrowin::platform::win32 {

// Its controllers get the shell's settings before their first navigation and report the page's
// events through webview2_page.h.
[[nodiscard]] std::shared_ptr<WebviewEnvironment> webview2_environment(
    ComPtr<ICoreWebView2Environment> environment);

}  // namespace merrowin::platform::win32
