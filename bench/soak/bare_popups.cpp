// The baseline for the soak's popups: the least a WebKitGTK program does to give a page the
// windows it opens. `create` returns a view related to the opener, shown in a window of its own at
// `ready-to-show`, and the window goes at the view's `close`.
//   bare-popups URL
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

void on_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

void on_ready(WebKitWebView* view, gpointer) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "close", G_CALLBACK(on_close), window);
    gtk_widget_show_all(window);
}

GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction*, gpointer) {
    GtkWidget* view = webkit_web_view_new_with_related_view(opener);
    g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready), nullptr);
    return view;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) return 2;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 832);
    GtkWidget* view = webkit_web_view_new();
    webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                                  TRUE);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
