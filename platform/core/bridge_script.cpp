#include "platform/core/bridge_script.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace merrowin::platform {
namespace {

// settle removes the call before answering, so a repeated or unknown id does nothing.
constexpr std::string_view SCRIPT_HEAD = R"JS((() => {
  if (window !== window.top || '__MERROWIN_IPC__' in window) return;
  const pending = new Map();
  const documentKey = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(36)).join('');
  let next = 0;
  const settle = (id, ok, value) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value); else call.reject(value);
  };
)JS";

constexpr std::string_view DOM_EVENTS =
    R"JS(  // One event for every request, its detail set anew: an event made per call was a good part of
  // a call's cost. A call from a listener of that event while it is under way gets its own.
  const request = new CustomEvent('merrowin-ipc-request');
  const send = (detail) => {
    const event = request.eventPhase === 0 ? request : new CustomEvent('merrowin-ipc-request');
    event.initCustomEvent('merrowin-ipc-request', false, false, detail);
    document.dispatchEvent(event);
  };
  document.addEventListener('merrowin-ipc-response', (event) => {
    let reply;
    try { reply = JSON.parse(event.detail); } catch (error) { return; }
    settle(reply.id, reply.ok === true, reply.ok === true ? JSON.parse(reply.value) : reply.error);
  });
)JS";

constexpr std::string_view WEB_MESSAGES = R"JS(  const channel = window.chrome.webview;
  const send = (text) => channel.postMessage(text);
  channel.addEventListener('message', (event) => {
    const reply = event.data;
    if (reply === null || typeof reply !== 'object') return;
    settle(reply.id, reply.ok === true, reply.ok === true ? reply.value : reply.error);
  });
)JS";

// The call is stored before it is sent, because a DOM event is dispatched synchronously and its
// answer may arrive before send returns.
constexpr std::string_view SCRIPT_TAIL = R"JS(  Object.defineProperty(window, '__MERROWIN_IPC__', {
    value: Object.freeze({
      invoke(command, args) {
        return new Promise((resolve, reject) => {
          const id = documentKey + '.' + (++next);
          pending.set(id, {resolve, reject});
          // The arguments travel as JSON text, parsed only once the call has been let through.
          send(JSON.stringify({id, command: String(command), args: JSON.stringify(args === undefined ? {} : args)}));
        });
      },
    }),
  });
})();)JS";

}  // namespace

std::string page_bridge_script(BridgeTransport transport) {
    std::string script(SCRIPT_HEAD);
    // The order matters: the transport part uses settle from the head, and the tail calls the send
    // defined here.
    script += transport == BridgeTransport::DomEvents ? DOM_EVENTS : WEB_MESSAGES;
    script += SCRIPT_TAIL;
    return script;
}

std::string json_string_literal(std::string_view text) {
    // Refusals and the commands' own texts are printable ASCII, which needs nothing but the quotes;
    // the JSON writer is for the rest.
    bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    });
    if (!plain) {
        return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    std::string literal;
    literal.reserve(text.size() + 2);
    literal += '"';
    literal += text;
    literal += '"';
    return literal;
}

std::string bridge_answer(std::string_view id, bool ok, std::string_view payload) {
    // The value is already JSON text: it goes in as it is, never parsed again.
    if (ok) return R"({"id":)" + json_string_literal(id) + R"(,"ok":true,"value":)" + std::string(payload) + "}";
    return R"({"id":)" + json_string_literal(id) + R"(,"ok":false,"error":)" + json_string_literal(payload) + "}";
}

}  // namespace merrowin::platform
