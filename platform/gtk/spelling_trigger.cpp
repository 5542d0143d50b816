// The engine loads every spell-checking dictionary as soon as spell checking is switched on, which
// costs the UI process several MiB and the main thread a noticeable pause. Most start-ups show no
// text field for a while, so the dictionaries wait until a page focuses one: a script in a world of
// its own (pages cannot see or silence it), in every frame, watches focus and says so once.
#include "platform/gtk/spelling_trigger.h"

#include <string>

#include "platform/gtk/gtk_host.h"

namespace merrowin::platform::gtk {
namespace {

constexpr const char* WORLD = "merrowin-spelling";
constexpr const char* HANDLER = "merrowinSpelling";

constexpr const char* FOCUS_SCRIPT = R"JS((() => {
  const textual = new Set(['', 'text', 'search', 'email', 'url', 'tel', 'password']);
  const editable = (element) => element instanceof HTMLTextAreaElement ||
      (element instanceof HTMLInputElement && textual.has(element.type)) ||
      (element instanceof HTMLElement && element.isContentEditable);
  const watch = (event) => {
    if (!editable(event.target)) return;
    document.removeEventListener('focusin', watch, true);
    window.webkit.messageHandlers.merrowinSpelling.postMessage(null);
  };
  document.addEventListener('focusin', watch, true);
})();)JS";

void on_focused(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
    static_cast<GtkHost*>(data)->editable_field_focused();
}

}  // namespace

void install_spelling_trigger(WebKitUserContentManager* content, GtkHost& host) {
    WebKitUserScript* script = webkit_user_script_new_for_world(
        FOCUS_SCRIPT, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        WORLD, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, (std::string("script-message-received::") + HANDLER).c_str(),
                     G_CALLBACK(on_focused), &host);
    webkit_user_content_manager_register_script_message_handler_in_world(content, HANDLER, WORLD);
}

}  // namespace merrowin::platform::gtk
