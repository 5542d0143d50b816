// What a user who started the shell from the desktop is shown when it cannot start: a GUI start
// has no standard error to read.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/core/host.h"

namespace merrowin::shell {

// Where users get the webview engine (the WebView2 Runtime) by hand.
inline constexpr std::string_view WEBVIEW_DOWNLOAD_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/";

// The box for a webview engine that is missing or could not start, with how to get it, in
// Norwegian or English; `detail` is the host's error text.
[[nodiscard]] platform::MessageBoxRequest webview_missing_box(bool norwegian, std::string_view detail);

// The box for any other failure that ends the start, in Norwegian or English: `failure` is the line
// standard error gets, and `log` the log file's path once the log has been started.
[[nodiscard]] platform::MessageBoxRequest start_failure_box(bool norwegian, std::string_view failure,
                                                            const std::optional<std::filesystem::path>& log);

}  // namespace merrowin::shell
