// A second baseline for the command round-trip benchmark: a bare WebKitGTK window that carries
// its page's call the way the shell's isolation needs it, and nothing more: the script message
// handler lives in a script world of its own, and the page reaches it through one DOM event there
// and one back. No window secret, caller check, permission table or task runtime. Run it in the
// shell's place: ipc_bench 10000 10 build/bench/bench/ipc/isolated-ipc-window
//   isolated-ipc-window [URL]   (default: the benchmark page on the test web-app address)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/config.h"

namespace {

gboolean answer(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply* reply, gpointer) {
    webkit_script_message_reply_return_error_message(reply, "Command nope not allowed by ACL");
    return TRUE;
}

// The page's world: the API the benchmark page looks for, one request event per call.
constexpr const char* PAGE_SCRIPT = R"JS(
(() => {
  const pending = new Map();
  let next = 0;
  document.addEventListener('bench-answer', (event) => {
    const answer = JSON.parse(event.detail);
    const call = pending.get(answer.id);
    pending.delete(answer.id);
    if (answer.ok) call.resolve(answer.value); else call.reject(answer.error);
  });
  window.__MERROWIN_IPC__ = {
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const id = ++next;
        pending.set(id, {resolve, reject});
        document.dispatchEvent(new CustomEvent('bench-request',
            {detail: JSON.stringify({id, command, args: JSON.stringify(args)})}));
      });
    },
  };
})();
)JS";

// The handler's world: the message with reply, and the answer back as an event.
constexpr const char* BRIDGE_SCRIPT = R"JS(
document.addEventListener('bench-request', (event) => {
  const id = JSON.parse(event.detail).id;
  const send = (answer) => document.dispatchEvent(new CustomEvent('bench-answer', {detail: JSON.stringify(answer)}));
  window.webkit.messageHandlers.bare.postMessage(event.detail).then(
      (value) => send({id, ok: true, value}), (error) => send({id, ok: false, error: error.message}));
});
)JS";

void add_script(WebKitUserContentManager* scripts, const char* source, const char* world) {
    WebKitUserScript* script =
        world == nullptr ? webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
                         : webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                            nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts, script);
    webkit_user_script_unref(script);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const std::string url = argc > 1 ? argv[1] : merrowin::config::web_app_url().href();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 832);
    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    g_signal_connect(scripts, "script-message-with-reply-received::bare", G_CALLBACK(answer), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(scripts, "bare", "bridge");
    add_script(scripts, PAGE_SCRIPT, nullptr);
    add_script(scripts, BRIDGE_SCRIPT, "bridge");
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(scripts);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
