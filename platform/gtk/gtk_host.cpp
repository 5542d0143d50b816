// The GTK 3 + WebKitGTK 4.1 host: one GtkWindow with one WebKitWebView per shell window.
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "log/log.h"
#include "platform/core/native_host.h"
#include "platform/gtk/gobject_ptr.h"

namespace merrowin::platform {
namespace {

class GtkHost;

class GtkShellWindow final : public Window {
public:
    GtkShellWindow(GtkHost& host, WindowBuilder builder, GtkWidget* window, WebKitWebView* view)
        : host_(host), builder_(std::move(builder)), window_(window), view_(view) {}

    const std::string& label() const override { return builder_.label; }
    bool is_open() const override { return window_ != nullptr; }

    std::string url() const override {
        if (!view_) return {};
        const char* uri = webkit_web_view_get_uri(view_);
        return uri ? uri : "";
    }

    bool set_title(std::string_view title) override {
        if (!window_) return false;
        gtk_window_set_title(GTK_WINDOW(window_), std::string(title).c_str());
        return true;
    }

    std::string title() const override {
        if (!window_) return {};
        const char* title = gtk_window_get_title(GTK_WINDOW(window_));
        return title ? title : "";
    }

    bool unminimize() override {
        if (!window_) return false;
        gtk_window_deiconify(GTK_WINDOW(window_));
        return true;
    }

    bool show() override {
        if (!window_) return false;
        gtk_widget_show(window_);
        return true;
    }

    bool set_focus() override {
        if (!window_) return false;
        gtk_window_present(GTK_WINDOW(window_));
        return true;
    }

    bool request_close() override {
        if (!window_) return false;
        gtk_window_close(GTK_WINDOW(window_));
        return true;
    }

    std::optional<Size> inner_size() const override {
        if (!window_) return std::nullopt;
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
        return Size{static_cast<double>(width), static_cast<double>(height)};
    }

    BrowserEnvironment environment() const override {
        if (!view_) return {};
        return {std::shared_ptr<void>(g_object_ref(view_), g_object_unref)};
    }

    void connect_signals();
    GtkWidget* widget() const { return window_; }

private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static void on_title(WebKitWebView* view, GParamSpec*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);

    GtkHost& host_;
    WindowBuilder builder_;
    GtkWidget* window_;
    WebKitWebView* view_;
};

class GtkHost final : public Host {
public:
    explicit GtkHost(std::vector<std::string> argv) : argv_(std::move(argv)) {}

    std::expected<void, std::string> run(std::function<std::expected<void, std::string>()> ready) override {
        ready_ = std::move(ready);
        g_idle_add(
            [](gpointer data) -> gboolean {
                auto* self = static_cast<GtkHost*>(data);
                if (auto result = self->ready_(); !result) {
                    self->failure_ = result.error();
                    gtk_main_quit();
                }
                return G_SOURCE_REMOVE;
            },
            this);
        gtk_main();
        if (failure_) return std::unexpected(*failure_);
        return {};
    }

    std::expected<std::shared_ptr<Window>, std::string> build_window(WindowBuilder builder) override;

    std::shared_ptr<Window> find_window(std::string_view label) override {
        auto found = windows_.find(label);
        return found == windows_.end() ? nullptr : found->second;
    }

    void post(std::function<void()> work) override {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(work)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    void message_box(MessageBox box, MessageBoxAnswer answer) override {
        post([this, box = std::move(box), answer = std::move(answer)]() mutable {
            show_message_box(std::move(box), std::move(answer));
        });
    }

    std::expected<void, std::string> open_url(std::string_view url) override {
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error)) return {};
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        return std::unexpected(message);
    }

    std::expected<void, std::string> reveal_file(const std::filesystem::path& path) override;

    [[noreturn]] void restart() override {
        std::vector<char*> args;
        for (auto& arg : argv_) args.push_back(arg.data());
        args.push_back(nullptr);
        ::execv("/proc/self/exe", args.data());
        std::_Exit(1);
    }

    void forget(const std::string& label) {
        windows_.erase(label);
        if (windows_.empty()) gtk_main_quit();
    }

private:
    void show_message_box(MessageBox box, MessageBoxAnswer answer);

    std::vector<std::string> argv_;
    std::function<std::expected<void, std::string>()> ready_;
    std::optional<std::string> failure_;
    std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows_;
};

void GtkShellWindow::connect_signals() {
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !self->builder_.on_navigation) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (self->builder_.on_navigation(uri ? uri : "") == NavigationDecision::Allow) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void GtkShellWindow::on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (!self->builder_.on_title_changed) return;
    const char* title = webkit_web_view_get_title(view);
    self->builder_.on_title_changed(*self, title ? title : "");
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->host_.forget(self->builder_.label);  // may drop the last reference to self
}

std::expected<std::shared_ptr<Window>, std::string> GtkHost::build_window(WindowBuilder builder) {
    if (builder.label.empty()) return std::unexpected("a window needs a label");
    if (windows_.contains(builder.label)) return std::unexpected("a window labelled " + builder.label + " exists");

    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    for (const auto& source : builder.init_scripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);
    }

    GtkWidget* view = nullptr;
    if (builder.environment && builder.environment->native) {
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", builder.environment->native.get(),
                                       "user-content-manager", content.get(), nullptr));
    } else {
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(), nullptr));
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), builder.title.c_str());
    if (builder.inner_size) {
        gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(builder.inner_size->width),
                                    static_cast<int>(builder.inner_size->height));
    }
    if (builder.min_inner_size) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(builder.min_inner_size->width);
        hints.min_height = static_cast<int>(builder.min_inner_size->height);
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (builder.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (builder.position) {
        gtk_window_move(GTK_WINDOW(window), static_cast<int>(builder.position->x),
                        static_cast<int>(builder.position->y));
    }
    // GTK has no native file-drop handling of its own to switch off: drops reach the page as
    // ordinary HTML drag-and-drop events either way.
    gtk_container_add(GTK_CONTAINER(window), view);

    std::string first_url = builder.url;
    auto shell_window = std::make_shared<GtkShellWindow>(*this, std::move(builder), window, WEBKIT_WEB_VIEW(view));
    shell_window->connect_signals();
    windows_.emplace(shell_window->label(), shell_window);

    if (!first_url.empty()) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), first_url.c_str());
    gtk_widget_show_all(window);
    return shell_window;
}

void GtkHost::show_message_box(MessageBox box, MessageBoxAnswer answer) {
    GtkWindow* owner = nullptr;
    if (box.owner) {
        if (auto found = windows_.find(*box.owner); found != windows_.end() && found->second->is_open()) {
            owner = GTK_WINDOW(found->second->widget());
        }
    }
    GtkMessageType type = box.kind == MessageKind::Error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
    GtkButtonsType buttons = box.buttons ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK;
    GtkWidget* dialog = gtk_message_dialog_new(owner, GTK_DIALOG_DESTROY_WITH_PARENT, type, buttons, "%s", box.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
    if (box.buttons) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), box.buttons->first.c_str(), 1);
        gtk_dialog_add_button(GTK_DIALOG(dialog), box.buttons->second.c_str(), 2);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), 1);
    }
    auto* callback = new MessageBoxAnswer(std::move(answer));
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
            auto* callback = static_cast<MessageBoxAnswer*>(data);
            bool first = response == 1 || response == GTK_RESPONSE_OK;
            gtk_widget_destroy(GTK_WIDGET(dialog));
            if (*callback) (*callback)(first);
        }),
        callback, [](gpointer data, GClosure*) { delete static_cast<MessageBoxAnswer*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_widget_show_all(dialog);
}

std::expected<void, std::string> GtkHost::reveal_file(const std::filesystem::path& path) {
    std::error_code error;
    auto absolute = std::filesystem::canonical(path, error);
    if (error) return std::unexpected(error.message());

    GObjectPtr<GFile> file(g_file_new_for_path(absolute.c_str()));
    GCharPtr uri(g_file_get_uri(file.get()));
    GError* failure = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure));
    if (bus) {
        const char* uris[] = {uri.get(), nullptr};
        GVariant* reply = g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &failure);
        if (reply) {
            g_variant_unref(reply);
            return {};
        }
    }
    g_clear_error(&failure);
    // No file manager speaks the interface: open the folder instead.
    GObjectPtr<GFile> folder(g_file_get_parent(file.get()));
    GCharPtr folder_uri(g_file_get_uri(folder.get()));
    if (g_app_info_launch_default_for_uri(folder_uri.get(), nullptr, &failure)) return {};
    std::string message = failure ? failure->message : "unknown error";
    g_clear_error(&failure);
    return std::unexpected(message);
}

GLogWriterOutput write_toolkit_message(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    log::Level ours = log::Level::Debug;
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
        ours = log::Level::Error;
    } else if (level & G_LOG_LEVEL_WARNING) {
        ours = log::Level::Warn;
    }
    if (!log::enabled(ours)) return g_log_writer_default(level, fields, count, nullptr);
    std::string_view domain = "glib";
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        std::string_view key = fields[i].key;
        auto text = [&] {
            return fields[i].length < 0 ? std::string_view(static_cast<const char*>(fields[i].value))
                                        : std::string_view(static_cast<const char*>(fields[i].value),
                                                           static_cast<std::size_t>(fields[i].length));
        };
        if (key == "GLIB_DOMAIN" && fields[i].value) domain = text();
        if (key == "MESSAGE" && fields[i].value) message = text();
    }
    log::write(ours, domain, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_toolkit_messages_to_log() { g_log_set_writer_func(write_toolkit_message, nullptr, nullptr); }

std::expected<std::unique_ptr<Host>, std::string> make_native_host(int argc, char** argv,
                                                                   std::string_view app_identifier) {
    // Names the engine's data and cache folders after the application.
    g_set_prgname(std::string(app_identifier).c_str());
    if (!gtk_init_check(&argc, &argv)) return std::unexpected("cannot open the display");
    return std::make_unique<GtkHost>(std::vector<std::string>(argv, argv + argc));
}

}  // namespace merrowin::platform
