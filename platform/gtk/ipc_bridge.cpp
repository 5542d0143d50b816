// The command channel on WebKitGTK.
//
// The engine does not say who sent a script message: a cross-origin frame can post to a handler
// of the page's world, and a popup (a view related to its opener) posts to its opener's handlers.
// So the bridge lives in a script world of its own, which page scripts cannot see, injected into
// every frame with the window's secret. It stamps each call with that secret, whether its frame
// is the top-level one, and its frame's location; the host accepts a call only from the top-level
// document of the window the secret names, at that window's current URL.
//
// Pages reach the bridge through DOM events carrying JSON text: `__MERROWIN_IPC__.invoke` (page
// world, top-level document; the script every host shares, platform/core/bridge_script.h)
// dispatches a request event; the bridge answers with a response event.
// The host answers the bridge with the value's JSON text, or rejects the call with the error text
// as a JSON string literal (returning a value costs the engine several times what a rejection does,
// and refusals are what a page can ask for most cheaply).
#include "platform/gtk/ipc_bridge.h"

#include <sys/random.h>

#include <array>

#include <fmt/format.h>

#include "platform/core/bridge_script.h"
#include "platform/glib/glib_ptr.h"
#include "platform/gtk/gtk_host.h"

namespace merrowin::platform::gtk {
namespace {

constexpr const char* WORLD = "merrowin-bridge";
constexpr const char* HANDLER = "merrowinIpc";

// One listener, no async function, and one response event used again (as the page's script does
// with its request event): a page's call costs two DOM events between the worlds and the engine's
// own promise, little more. Answers come from the engine's promise, a job of their own, so the
// response event is never dispatched again while a listener of it runs.
constexpr const char* BRIDGE_SCRIPT = R"JS((() => {
  const secret = '@SECRET@';
  const top = window === window.top;
  const channel = window.webkit.messageHandlers.merrowinIpc;
  const response = new CustomEvent('merrowin-ipc-response');
  const answer = (reply) => {
    response.initCustomEvent('merrowin-ipc-response', false, false, JSON.stringify(reply));
    document.dispatchEvent(response);
  };
  document.addEventListener('merrowin-ipc-request', (event) => {
    if (typeof event.detail !== 'string') return;
    let request;
    try { request = JSON.parse(event.detail); } catch (error) { return; }
    const id = request.id;
    const args = typeof request.args === 'string' ? request.args : '';
    channel.postMessage(JSON.stringify({secret, top, location: location.href, command: String(request.command), args}))
      .then((value) => answer({id, ok: true, value}), (error) => {
        let text = error.message;
        try { text = JSON.parse(text); } catch (notOurs) {}
        answer({id, ok: false, error: String(text)});
      });
  });
})();)JS";

void add_script(WebKitUserContentManager* content, const std::string& source, WebKitUserContentInjectedFrames frames,
                const char* world) {
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                 world, nullptr, nullptr)
              : webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                       nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// Both kinds of answer go back as JSON text, which has no raw NUL: the engine takes texts as C
// strings, and an error text naming a command with a NUL in it must arrive whole.
void answer(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, const std::string& payload) {
    if (ok) {
        GObjectPtr<JSCValue> value(jsc_value_new_string(context, payload.c_str()));
        webkit_script_message_reply_return_value(reply, value.get());
        return;
    }
    webkit_script_message_reply_return_error_message(reply, json_string_literal(payload).c_str());
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    JSCContext* context = jsc_value_get_context(value);
    GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    host->route_invocation(text ? text.get() : "", [host, reply, context](bool ok, std::string payload) {
        auto send = [reply, context, ok, payload = std::move(payload)] {
            answer(reply, context, ok, payload);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        // A refusal is answered while the message is still being handled; a command's task answers
        // from its own thread, so its answer goes through the loop.
        if (host->main_thread().is_current()) {
            send();
        } else {
            host->post(std::move(send));
        }
    });
    return TRUE;
}

}  // namespace

std::string new_secret() {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got > 0) filled += static_cast<std::size_t>(got);
    }
    std::string secret;
    for (auto byte : bytes) secret += fmt::format("{:02x}", byte);
    return secret;
}

void install_bridge(WebKitUserContentManager* content, const std::string& secret, GtkHost& host) {
    add_script(content, page_bridge_script(BridgeTransport::DomEvents), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr);
    std::string bridge = BRIDGE_SCRIPT;
    bridge.replace(bridge.find("@SECRET@"), 8, secret);
    add_script(content, bridge, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WORLD);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + HANDLER).c_str(),
                     G_CALLBACK(on_message), &host);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, WORLD);
}

}  // namespace merrowin::platform::gtk
