// The baseline for the command round-trip benchmark: a bare WebKitGTK window whose page calls a
// script message handler with reply, answered at once with an error, as the shell answers a
// refused command. No script world, no caller check, no permission table, no task runtime.
//   bare-ipc-window URL
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

gboolean answer(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply* reply, gpointer) {
    webkit_script_message_reply_return_error_message(reply, "Command nope not allowed by ACL");
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) return 2;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 832);
    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    g_signal_connect(scripts, "script-message-with-reply-received::bare", G_CALLBACK(answer), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(scripts, "bare", nullptr);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(scripts);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
