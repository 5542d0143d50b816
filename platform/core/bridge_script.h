// The page side of the command channel, one script for every host: it defines
// `window.__MERROWIN_IPC__.invoke(command, args)` in the top-level document's page world, whose
// promise resolves with the command's JSON value or rejects with its error text. Hosts differ only
// in the transport: how a request leaves the page and how its answer comes back.
#pragma once

#include <string>
#include <string_view>

namespace merrowin::platform {

enum class BridgeTransport {
    // WebKitGTK: DOM events to and from a bridge script in a script world of its own, which
    // answers with the value as JSON text (`{"id","ok","value"|"error"}`, value a string).
    DomEvents,
    // WebView2: `chrome.webview.postMessage` with the request's JSON text; answers arrive as the
    // webview's `message` events carrying `bridge_answer`'s object.
    WebMessages,
};

// The script, to run at the start of every top-level document before the page's own scripts.
// Each request is `{"id","command","args"}` as JSON text, `args` itself JSON text; `id` is unique
// within the document and unguessable across documents, so an answer meant for an earlier
// document never settles a later one's call.
[[nodiscard]] std::string page_bridge_script(BridgeTransport transport);

// `text` as a JSON string literal, invalid UTF-8 replaced: how an error text travels in an answer,
// since the engines take texts as C strings and a text with a NUL in it must arrive whole.
[[nodiscard]] std::string json_string_literal(std::string_view text);

// The answer to the request `id` for the web-message transport, as JSON text: `payload` is the
// command's value as JSON text when `ok`, else the error text (invalid UTF-8 is replaced).
[[nodiscard]] std::string bridge_answer(std::string_view id, bool ok, std::string_view payload);

}  // namespace merrowin::platform
