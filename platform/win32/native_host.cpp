// The Win32 host with WebView2, as the program makes it.
#include "platform/core/native_host.h"

#include "platform/core/folders.h"
#include "platform/win32/message_box.h"
#include "platform/win32/win32_host.h"

namespace merrowin::platform {

// Windows has no toolkit log to route: WebView2 keeps its own logs in the user data folder.
void route_toolkit_messages_to_log() {}

void show_start_failure(const MessageBoxRequest& box) {
    (void)win32::run_message_box(box);
}

std::expected<std::unique_ptr<Host>, std::string> make_native_host(std::string_view app_identifier) {
    // The engine's profile lives with the shell's other local data, never beside the program.
    auto local = local_data_dir();
    if (!local) return std::unexpected(local.error());
    auto user_data = *local / std::string(app_identifier) / "WebView2";
    return std::make_unique<win32::Win32Host>(win32::webview2_environment_factory(user_data.wstring()));
}

}  // namespace merrowin::platform
