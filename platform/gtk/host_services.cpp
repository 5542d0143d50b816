// Timers, the network monitor and spell checking for the GTK host.
#include "platform/gtk/gtk_host.h"

#include <memory>
#include <utility>

#include <gio/gio.h>
#include <webkit2/webkit2.h>

namespace merrowin::platform::gtk {

void GtkHost::after_impl(std::chrono::milliseconds delay, std::function<void()> work) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The news is only of use to a window showing the failure page, so the monitor (a netlink socket,
// or a D-Bus connection to NetworkManager where it runs) starts with the first failed load rather
// than with the program.
void GtkHost::on_network_back_impl(std::function<void()> back) {
    network_back_ = std::move(back);
}

void GtkHost::watch_network() {
    main_thread().check();
    if (!network_back_ || watching_network_) return;
    watching_network_ = true;
    // GIO's monitor reports every change of the network; each one that leaves the network
    // available is a chance to reach the server again.
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    g_signal_connect_data(
        monitor, "network-changed", G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer data) {
            if (available) (*static_cast<std::function<void()>*>(data))();
        }),
        new std::function<void()>(network_back_),
        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        static_cast<GConnectFlags>(0));
}

// Loading the dictionaries takes the main thread for a noticeable time and several MiB, so they
// wait until a page first focuses a text field (spelling_trigger.cpp).
void GtkHost::set_spell_checking_impl(std::vector<std::string> languages) {
    pending_spelling_ = std::move(languages);
}

void GtkHost::editable_field_focused() {
    main_thread().check();
    if (!pending_spelling_) return;
    std::vector<std::string> languages = std::move(*pending_spelling_);
    pending_spelling_.reset();
    WebKitWebContext* context = webkit_web_context_get_default();
    std::vector<const char*> names;
    for (const auto& language : languages) names.push_back(language.c_str());
    names.push_back(nullptr);
    // The engine asks enchant for each dictionary and leaves out those that are not installed.
    webkit_web_context_set_spell_checking_languages(context, names.data());
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace merrowin::platform::gtk
