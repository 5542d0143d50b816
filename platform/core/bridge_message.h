// The message a page's command bridge sends the host for one call, read without touching the
// call's arguments: they stay JSON text until the permission gate has let the call through, so a
// page that nests them tens of thousands deep costs nothing when refused. Pure, so it can be
// fuzzed. Both hosts read it: WebKitGTK's bridge world stamps `secret`, `top` and `location`;
// WebView2's page posts `id`, `command` and `args` only, since the engine names the sender.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace merrowin::platform {

struct BridgeMessage {
    std::string id;        // the call's key in the calling document, echoed in the answer
    std::string secret;    // the window's, as the bridge in the calling frame knows it
    bool top = false;      // whether the calling frame is the top-level document
    std::string location;  // the calling frame's address
    std::string command;
    std::string args;  // JSON text, as the page gave it
};

// Whether a call sent from the document at `sender` may count as a call of the page a webview
// shows at `showing`, for a host whose engine names the sending webview itself: both of one tuple
// origin (scheme, host, port), so that a route change (history.pushState, a fragment) between the
// call and its arrival does not refuse it. A document without a tuple origin (about:, the shell's
// own local content) must be at exactly that address.
[[nodiscard]] bool same_caller_origin(std::string_view sender, std::string_view showing);

// A JSON object with string members `id`, `secret`, `location`, `command` and `args` and a
// boolean `top`; a member that is missing or of another type reads as empty (false).
[[nodiscard]] BridgeMessage parse_bridge_message(std::string_view text);

}  // namespace merrowin::platform
