// Shell windows on GTK, and how a page's request for a new window becomes one.
//
// WebKitGTK asks for a new window through the opener's `create` signal (window.open, links with a
// target), which must return a view related to the opener at once. The size and position the page
// asked for are only known later, at the new view's `ready-to-show`. So `create` returns a pending
// view that is not in any window, holds back that view's navigations, and the shell's policy runs
// at `ready-to-show`: a popup adopts the pending view (and its navigation goes ahead), anything
// else drops it with its navigation refused, so nothing is ever requested for the target.
#include "platform/gtk/gtk_window.h"

#include <utility>

#include "platform/gtk/gtk_host.h"

namespace merrowin::platform::gtk {

constexpr const char* WINDOW_KEY = "merrowin-shell-window";
constexpr const char* PENDING_KEY = "merrowin-pending-window";

struct PendingNewWindow {
    std::weak_ptr<GtkShellWindow> opener;
    std::string url;
    GObjectPtr<WebKitWebView> view;
    // True until control returns to the main loop after `create`: WebKit applies the page's
    // window features to the view's window properties then, before it fills in its defaults.
    bool in_features_phase = true;
    bool size_requested = false;
    bool position_requested = false;
    bool decided = false;
    bool adopted = false;
    std::vector<GObjectPtr<WebKitPolicyDecision>> held;
};

namespace {

// A view with its own content manager, related to `related` (same web process and session) if given.
WebKitWebView* new_view(WebKitWebView* related, WebKitUserContentManager* content) {
    auto* view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                        "user-content-manager", content, nullptr))
                         : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    // Every request a page makes for a window reaches the policy, with or without a user gesture.
    webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view), TRUE);
    return view;
}

PendingNewWindow* pending_of(WebKitWebView* view) {
    return static_cast<PendingNewWindow*>(g_object_get_data(G_OBJECT(view), PENDING_KEY));
}

gboolean hold_navigation(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                         gpointer) {
    auto* pending = pending_of(view);
    if (!pending || pending->decided || type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    pending->held.emplace_back(GObjectPtr<WebKitPolicyDecision>(
        static_cast<WebKitPolicyDecision*>(g_object_ref(decision))));
    return TRUE;
}

// `data` is the pending view, which owns `properties`: its record is looked up on each change, as it
// is gone once the view is adopted or refused while the page can still move or resize its window.
void note_features(WebKitWindowProperties* properties, GParamSpec*, gpointer data) {
    auto* pending = pending_of(WEBKIT_WEB_VIEW(data));
    if (!pending || !pending->in_features_phase) return;
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(properties, &geometry);
    pending->size_requested = geometry.width > 0 || geometry.height > 0;
    pending->position_requested = geometry.x != 0 || geometry.y != 0;
}

void refuse(PendingNewWindow& pending) {
    for (auto& decision : pending.held) webkit_policy_decision_ignore(decision.get());
    pending.held.clear();
    // Dropping the record drops its reference to the view: keep the view alive through that.
    GObjectPtr<WebKitWebView> view(static_cast<WebKitWebView*>(g_object_ref(pending.view.get())));
    g_object_set_data(G_OBJECT(view.get()), PENDING_KEY, nullptr);
}

void decide(WebKitWebView* view, gpointer) {
    auto* pending = pending_of(view);
    if (!pending || pending->decided) return;
    pending->decided = true;
    auto opener = pending->opener.lock();

    if (!opener || !opener->is_open() || !opener->builder().on_new_window) {
        refuse(*pending);
        return;
    }

    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    NewWindowRequest request;
    request.url = pending->url;
    if (pending->size_requested) {
        request.size = Size{static_cast<double>(geometry.width), static_cast<double>(geometry.height)};
    }
    if (pending->position_requested) {
        request.position = Position{static_cast<double>(geometry.x), static_cast<double>(geometry.y)};
    }
    auto record = std::shared_ptr<PendingNewWindow>(std::shared_ptr<PendingNewWindow>(), pending);
    auto environment = std::make_shared<Environment>();
    environment->pending = record;
    request.opener.native = environment;

    // A popup adopts the pending view while it is built (make_view) and the record goes with
    // the adoption; any other answer leaves the record, and the view is dropped.
    opener->builder().on_new_window(request);
    if (auto* left = pending_of(view)) refuse(*left);
}

}  // namespace

GtkShellWindow::GtkShellWindow(GtkHost& host, WindowBuilder builder, GtkWidget* window, WebKitWebView* view,
                               std::string secret)
    : Window(builder.label, host.main_thread()),
      host_(host),
      builder_(std::move(builder)),
      window_(window),
      view_(view),
      secret_(std::move(secret)) {
    g_object_set_data(G_OBJECT(view_), WINDOW_KEY, this);
}

GtkShellWindow* GtkShellWindow::of(WebKitWebView* view) {
    return static_cast<GtkShellWindow*>(g_object_get_data(G_OBJECT(view), WINDOW_KEY));
}

bool GtkShellWindow::is_open_impl() const {
    return window_ != nullptr;
}

std::string GtkShellWindow::url_impl() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}

bool GtkShellWindow::set_title_impl(std::string_view title) {
    gtk_window_set_title(GTK_WINDOW(window_), std::string(title).c_str());
    return true;
}

std::string GtkShellWindow::title_impl() const {
    const char* title = gtk_window_get_title(GTK_WINDOW(window_));
    return title ? title : "";
}

bool GtkShellWindow::unminimize_impl() {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return true;
}

bool GtkShellWindow::show_impl() {
    gtk_widget_show(window_);
    return true;
}

bool GtkShellWindow::set_focus_impl() {
    gtk_window_present(GTK_WINDOW(window_));
    return true;
}

bool GtkShellWindow::request_close_impl() {
    if (gtk_widget_get_realized(window_)) {
        gtk_window_close(GTK_WINDOW(window_));
        return true;
    }
    // GTK drops a close asked of a window that is not on screen yet: close it as the user's
    // request would, here. Destroying it may let go of the registry's reference.
    auto keep = shared_from_this();
    if (!on_delete(window_, nullptr, this)) gtk_widget_destroy(window_);
    return true;
}

std::optional<Size> GtkShellWindow::inner_size_impl() const {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    return Size{static_cast<double>(width), static_cast<double>(height)};
}

BrowserEnvironment GtkShellWindow::environment_impl() const {
    auto environment = std::make_shared<Environment>();
    environment->related.reset(static_cast<WebKitWebView*>(g_object_ref(view_)));
    return {environment};
}

void GtkShellWindow::connect_signals() {
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);
    if (builder_.on_new_window) g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    connect_geometry_signals();
}

namespace {

// The window's navigation handler's answer for a navigation decision.
NavigationDecision on_navigation_decision(const GtkShellWindow& window, WebKitPolicyDecision* decision) {
    if (!window.builder().on_navigation) return NavigationDecision::Allow;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return window.builder().on_navigation(uri ? uri : "");
}

}  // namespace

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
    // Also asked for sub-frames: WebKitGTK does not tell them apart from the top-level frame.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    if (on_navigation_decision(*static_cast<GtkShellWindow*>(data), decision) == NavigationDecision::Allow) {
        return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* GtkShellWindow::on_create(WebKitWebView* opener, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    auto* pending = new PendingNewWindow();
    pending->opener = self->weak_from_this();
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    pending->url = uri ? uri : "";

    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    auto* view = new_view(opener, content.get());
    pending->view.reset(static_cast<WebKitWebView*>(g_object_ref_sink(view)));
    g_object_set_data_full(G_OBJECT(view), PENDING_KEY, pending,
                           [](gpointer data) { delete static_cast<PendingNewWindow*>(data); });

    g_signal_connect(view, "decide-policy", G_CALLBACK(hold_navigation), nullptr);
    g_signal_connect(view, "ready-to-show", G_CALLBACK(decide), nullptr);
    g_signal_connect(webkit_web_view_get_window_properties(view), "notify::geometry", G_CALLBACK(note_features),
                     view);
    // The features phase ends before any other event is handled; the view (and so the record)
    // lives at least as long as this source.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            if (auto* pending = pending_of(WEBKIT_WEB_VIEW(data))) pending->in_features_phase = false;
            return G_SOURCE_REMOVE;
        },
        g_object_ref(view), g_object_unref);
    return GTK_WIDGET(view);
}

void GtkShellWindow::on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (!self->builder_.on_title_changed) return;
    const char* title = webkit_web_view_get_title(view);
    self->builder_.on_title_changed(*self, title ? title : "");
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    g_object_set_data(G_OBJECT(self->view_), WINDOW_KEY, nullptr);
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->host_.forget(self->builder_.label);  // may drop the last reference to self
}

WebKitWebView* make_view(const std::optional<BrowserEnvironment>& environment, bool& adopted) {
    adopted = false;
    auto* native = environment ? static_cast<Environment*>(environment->native.get()) : nullptr;
    if (native && native->pending && !native->pending->adopted && native->pending->view) {
        native->pending->adopted = true;
        adopted = true;
        g_signal_handlers_disconnect_by_func(native->pending->view.get(), reinterpret_cast<gpointer>(hold_navigation),
                                             nullptr);
        return native->pending->view.get();
    }
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    return new_view(native ? native->related.get() : nullptr, content.get());
}

void release_adopted(GtkShellWindow& window) {
    auto* pending = pending_of(window.view());
    if (!pending) return;
    // Navigations held while the policy ran now go through the new window's own handler.
    for (auto& decision : pending->held) {
        if (on_navigation_decision(window, decision.get()) == NavigationDecision::Allow) {
            webkit_policy_decision_use(decision.get());
        } else {
            webkit_policy_decision_ignore(decision.get());
        }
    }
    g_object_set_data(G_OBJECT(window.view()), PENDING_KEY, nullptr);
}

}  // namespace merrowin::platform::gtk
