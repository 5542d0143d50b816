// Failed loads, committed pages and ended web processes on WebKitGTK.
//
// The engine reports a failed top-level load with `load-failed`, whose default handler shows the
// engine's own bare text page; a TLS failure first comes as `load-failed-with-tls-errors`. The
// shell's failure page is shown with `webkit_web_view_load_alternate_html`: the view keeps the
// address that failed (so url() and the back list stay as they were) while the document itself
// is an "about:blank" with an opaque origin. Its load goes through the same `load-changed` steps
// as any other, so the window follows it (loading, then shown) to tell its commit from a page's;
// while it is there, calls from the window are marked as the failure page's.
#include "platform/gtk/gtk_window.h"

#include <string>

#include "platform/gtk/gtk_host.h"

namespace merrowin::platform::gtk {
namespace {

LoadFailureKind classify(const GError* error, bool tls_failed) {
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR) {
        return LoadFailureKind::Cancelled;
    }
    if (tls_failed || error->domain == G_TLS_ERROR) return LoadFailureKind::Insecure;
    return LoadFailureKind::Unreachable;
}

WebProcessEnd end_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return WebProcessEnd::Crashed;
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return WebProcessEnd::ExceededMemoryLimit;
        default: return WebProcessEnd::Other;
    }
}

}  // namespace

bool GtkShellWindow::load_url_impl(std::string_view url) {
    webkit_web_view_load_uri(view_, std::string(url).c_str());
    return true;
}

bool GtkShellWindow::reload_impl() {
    webkit_web_view_reload(view_);
    return true;
}

bool GtkShellWindow::show_failure_page_impl(std::string_view html) {
    const char* uri = webkit_web_view_get_uri(view_);
    failure_page_ = FailurePage::Loading;
    // No base address: the page is an opaque "about:blank" that can reach nothing of the site.
    webkit_web_view_load_alternate_html(view_, std::string(html).c_str(), uri && *uri ? uri : "about:blank", nullptr);
    return true;
}

void GtkShellWindow::connect_page_events() {
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

gboolean GtkShellWindow::on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags, gpointer data) {
    // Never an exception for the certificate: the load fails, and `load-failed` follows.
    static_cast<GtkShellWindow*>(data)->tls_failed_uri_ = uri ? uri : "";
    return FALSE;
}

gboolean GtkShellWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (self->failure_page_ == FailurePage::Loading) {
        // The failure page's own load was replaced by another one.
        self->failure_page_ = FailurePage::None;
        return TRUE;
    }
    if (!self->builder_.on_load_failed) return FALSE;
    self->host_.watch_network();
    std::string failed = uri ? uri : "";
    bool tls_failed = !failed.empty() && failed == self->tls_failed_uri_;
    self->tls_failed_uri_.clear();
    LoadFailure failure{failed, classify(error, tls_failed), error->message};
    self->builder_.on_load_failed(*self, failure);
    return TRUE;
}

void GtkShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (self->failure_page_ == FailurePage::Loading) {
        self->failure_page_ = FailurePage::Shown;
        return;
    }
    self->failure_page_ = FailurePage::None;
    if (self->builder_.on_page_loaded) self->builder_.on_page_loaded(*self);
}

void GtkShellWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                               gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    self->failure_page_ = FailurePage::None;
    if (self->builder_.on_web_process_ended) self->builder_.on_web_process_ended(*self, end_reason(reason));
}

}  // namespace merrowin::platform::gtk
