// The keys and gestures of a page window on GTK: WebKitGTK binds none of them itself.
//
// The window's key-press handler runs before the focused view sees the key, so a page cannot take
// these keys over. Ctrl+scroll arrives as whole steps (wheel clicks) or, from touchpads, as smooth
// deltas that are added up to whole steps.
#include "platform/gtk/gtk_window.h"

#include <cmath>
#include <memory>

#include <gdk/gdkkeysyms.h>

#include "platform/gtk/gtk_host.h"

namespace merrowin::platform::gtk {
namespace {

std::optional<Shortcut> shortcut_for(const GdkEventKey& key) {
    auto modifiers = key.state & gtk_accelerator_get_default_mod_mask();
    bool control = modifiers == GDK_CONTROL_MASK;
    // "+" needs Shift on many layouts.
    bool control_shift = modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    switch (gdk_keyval_to_lower(key.keyval)) {
        case GDK_KEY_F5: if (modifiers == 0) return Shortcut::Reload; break;
        case GDK_KEY_r: if (control) return Shortcut::Reload; break;
        case GDK_KEY_p: if (control) return Shortcut::Print; break;
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_KP_Add: if (control || control_shift) return Shortcut::ZoomIn; break;
        case GDK_KEY_minus:
        case GDK_KEY_KP_Subtract: if (control) return Shortcut::ZoomOut; break;
        case GDK_KEY_0:
        case GDK_KEY_KP_0: if (control) return Shortcut::ZoomReset; break;
        default: break;
    }
    return std::nullopt;
}

}  // namespace

void GtkShellWindow::connect_shortcuts() {
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
    gtk_widget_add_events(GTK_WIDGET(view_), GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
    g_signal_connect(view_, "scroll-event", G_CALLBACK(on_scroll), this);
}

void GtkShellWindow::shortcut(Shortcut shortcut) {
    if (builder_.on_shortcut) builder_.on_shortcut(*this, shortcut);
}

gboolean GtkShellWindow::on_key_press(GtkWidget*, GdkEventKey* key, gpointer data) {
    auto found = shortcut_for(*key);
    if (!found) return FALSE;
    static_cast<GtkShellWindow*>(data)->shortcut(*found);
    return TRUE;
}

gboolean GtkShellWindow::on_scroll(GtkWidget*, GdkEventScroll* scroll, gpointer data) {
    if ((scroll->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
    auto* self = static_cast<GtkShellWindow*>(data);
    if (scroll->direction == GDK_SCROLL_UP) {
        self->shortcut(Shortcut::ZoomIn);
    } else if (scroll->direction == GDK_SCROLL_DOWN) {
        self->shortcut(Shortcut::ZoomOut);
    } else if (scroll->direction == GDK_SCROLL_SMOOTH) {
        self->scroll_zoom_ -= scroll->delta_y;
        for (; self->scroll_zoom_ >= 1; self->scroll_zoom_ -= 1) self->shortcut(Shortcut::ZoomIn);
        for (; self->scroll_zoom_ <= -1; self->scroll_zoom_ += 1) self->shortcut(Shortcut::ZoomOut);
    }
    return TRUE;
}

bool GtkShellWindow::set_zoom_impl(double factor) {
    webkit_web_view_set_zoom_level(view_, factor);
    return true;
}

bool GtkShellWindow::print_impl() {
    // The dialog runs a loop of its own, in which this window may close.
    auto keep = shared_from_this();
    auto* operation = webkit_print_operation_new(view_);
    // A started print job ends with `finished`; the operation lives until then.
    g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* done, gpointer) {
                         g_object_unref(done);
                     }),
                     nullptr);
    if (webkit_print_operation_run_dialog(operation, window_ ? GTK_WINDOW(window_) : nullptr) ==
        WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
        g_object_unref(operation);
    }
    return true;
}

}  // namespace merrowin::platform::gtk
