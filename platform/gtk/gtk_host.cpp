#include "platform/gtk/gtk_host.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "foundation/log/log.h"
#include "platform/core/command_args.h"
#include "platform/core/engine_setup.h"
#include "platform/core/bridge_message.h"
#include "platform/core/native_host.h"
#include "platform/glib/glib_ptr.h"
#include "platform/gtk/downloads.h"
#include "platform/gtk/gtk_window.h"
#include "platform/gtk/ipc_bridge.h"
#include "platform/gtk/spelling_trigger.h"

namespace merrowin::platform::gtk {

// Each call connects one more handler to the process-wide web context, so a process should create
// a single host; with two, every download would be handled twice.
GtkHost::GtkHost() {
    watch_downloads();
}

std::expected<void, std::string> GtkHost::run_impl(std::function<std::expected<void, std::string>()> ready) {
    ready_ = std::move(ready);
    // Queued before the loop starts, so ready_ runs once inside gtk_main and a failure there has a
    // running loop to quit.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* self = static_cast<GtkHost*>(data);
            if (auto result = self->ready_(); !result) {
                // The callback has no way to return an error to run_impl, so failure_ carries it
                // past the end of gtk_main.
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

void GtkHost::post_impl(std::function<void()> work) {
    // Default priority puts posted work ahead of GTK's redraws, which g_idle_add would place it
    // behind. The source owns the heap copy of the function: it runs once, and the destroy
    // callback deletes it when the source is removed.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkHost::message_box_impl(MessageBoxRequest box, MessageBoxAnswer answer) {
    // Queued even for a caller already on the main thread, so the call returns before the dialog
    // appears and the answer comes later. The lambda is mutable because it moves its captures on.
    post([this, box = std::move(box), answer = std::move(answer)]() mutable {
        show_message_box(std::move(box), std::move(answer));
    });
}

std::expected<void, std::string> GtkHost::open_url_impl(std::string_view url) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error)) return {};
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected(message);
}

void GtkHost::route_invocation(std::string_view text, Responder respond) {
    main_thread().check();
    BridgeMessage message = parse_bridge_message(text);
    GtkShellWindow* caller_window = nullptr;
    for (const auto& [label, window] : windows()) {
        auto& shell_window = static_cast<GtkShellWindow&>(*window);
        // An empty secret matches no window, so a message without one is refused below.
        if (!message.secret.empty() && shell_window.secret() == message.secret) caller_window = &shell_window;
    }
    // Only the top-level document of a live window, still at the address it called from.
    if (!caller_window || !caller_window->is_open() || !message.top ||
        message.location != caller_window->url()) {
        // Every failed check gives the same refusal, so the page does not learn which one it was.
        respond(false, refusal(message.command));
        return;
    }
    // The parser passed to route borrows the local message, so it has to run before route returns.
    // It reads only args, which moving the command out leaves intact.
    Caller caller{caller_window->label(), caller_window->label(), caller_window->url(),
                  caller_window->showing_failure_page()};
    // The arguments are parsed only for a call the gate lets through.
    route(
        std::move(message.command), [&message] { return parse_command_args(message.args); }, std::move(caller),
        std::move(respond));
}

// Ends gtk_main, after which run_impl returns success unless ready_ had failed.
void GtkHost::last_window_closed_impl() { gtk_main_quit(); }

std::expected<std::shared_ptr<Window>, std::string> GtkHost::build_window_impl(WindowBuilder builder) {
    bool adopted = false;
    WebKitWebView* view = make_view(builder.environment, adopted);
    auto* content = webkit_web_view_get_user_content_manager(view);
    // The command channel comes first, so it is there before the page's own scripts and the
    // shell's bootstrap.
    std::string secret = new_secret();
    // The same secret goes to the bridge here and to the GtkShellWindow below; route_invocation
    // finds the calling window by comparing the two.
    install_bridge(content, secret, *this);
    install_spelling_trigger(content, *this);
    for (const auto& source : builder.init_scripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        // The content manager holds its own reference to the script, so ours is dropped at once.
        webkit_user_script_unref(script);
    }

    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), builder.developer_tools);
    webkit_web_view_set_zoom_level(view, builder.zoom);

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
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    // A handle a task lets go of last still destroys the window (and the views it holds) here.
    std::shared_ptr<GtkShellWindow> shell_window = destroyed_on_main(
        std::make_unique<GtkShellWindow>(*this, std::move(builder), window, view, std::move(secret)),
        main_thread(), [this](std::function<void()> work) { post(std::move(work)); });
    // Kept for start_window_impl, which must not load the builder's address into a view the engine
    // loads itself.
    shell_window->adopted = adopted;
    // The handlers are connected before start_window_impl begins a load, so the events of the
    // first page are not missed.
    shell_window->connect_signals();
    shell_window->connect_page_events();
    shell_window->connect_shortcuts();
    return shell_window;
}

void GtkHost::start_window_impl(const std::shared_ptr<Window>& window) {
    auto& shell_window = static_cast<GtkShellWindow&>(*window);
    // An adopted view is loaded by the engine with the page that asked for it.
    if (shell_window.adopted) {
        release_adopted(shell_window);
    } else if (!shell_window.builder().url.empty()) {
        webkit_web_view_load_uri(shell_window.view(), shell_window.builder().url.c_str());
    }
    // The first load may already have closed it.
    if (shell_window.is_open()) shell_window.show_after_setup();
}

void GtkHost::show_message_box(MessageBoxRequest box, MessageBoxAnswer answer) {
    main_thread().check();
    // Stays null when no owner is named, the label is unknown or that window has closed; the
    // dialog then opens without a parent.
    GtkWindow* owner = nullptr;
    if (box.owner) {
        if (auto found = find_window(*box.owner); found && found->is_open()) {
            owner = GTK_WINDOW(static_cast<GtkShellWindow&>(*found).widget());
        }
    }
    GtkMessageType type = box.kind == MessageKind::Error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
    GtkButtonsType buttons = box.buttons ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK;
    // The text goes through "%s" because the argument is a printf format: a message such as "100%
    // done" would otherwise be read as one.
    GtkWidget* dialog = gtk_message_dialog_new(owner, GTK_DIALOG_DESTROY_WITH_PARENT, type, buttons, "%s", box.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
    if (box.buttons) {
        // The ids 1 and 2 are what the response handler sees; 1 is also the default, so Enter
        // picks the first button.
        gtk_dialog_add_button(GTK_DIALOG(dialog), box.buttons->first.c_str(), 1);
        gtk_dialog_add_button(GTK_DIALOG(dialog), box.buttons->second.c_str(), 2);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), 1);
    }
    // The signal connection owns this copy, and its closure notifier deletes it.
    auto* callback = new MessageBoxAnswer(std::move(answer));
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
            auto* callback = static_cast<MessageBoxAnswer*>(data);
            // True for the first button or for OK. Closing the dialog gives the negative
            // GTK_RESPONSE_DELETE_EVENT and so counts as false, as the second button does.
            bool first = response == 1 || response == GTK_RESPONSE_OK;
            // Destroying the dialog drops its handlers, but GLib holds the running closure until
            // it returns, so callback is still valid on the next line. The answer thus runs with
            // the dialog already gone.
            gtk_widget_destroy(GTK_WIDGET(dialog));
            if (*callback) (*callback)(first);
        }),
        callback, [](gpointer data, GClosure*) { delete static_cast<MessageBoxAnswer*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_widget_show_all(dialog);
}

// Asks the file manager over D-Bus to select the file, and falls back to opening its folder.
// canonical needs an existing path, so a missing file fails before the desktop is asked.
std::expected<void, std::string> GtkHost::reveal_file_impl(const std::filesystem::path& path) {
    std::error_code error;
    auto absolute = std::filesystem::canonical(path, error);
    if (error) return std::unexpected(error.message());

    GObjectPtr<GFile> file(g_file_new_for_path(absolute.c_str()));
    GCharPtr uri(g_file_get_uri(file.get()));
    GError* failure = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure));
    if (bus) {
        const char* uris[] = {uri.get(), nullptr};
        // Blocks until the file manager replies or the default timeout (-1) runs out. The call
        // consumes the floating parameter value, so only the reply needs releasing.
        GVariant* reply = g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &failure);
        if (reply) {
            g_variant_unref(reply);
            return {};
        }
    }
    // Frees the error of the failed attempt and resets the pointer to null, which GLib requires
    // before failure is passed on again.
    g_clear_error(&failure);
    // No file manager speaks the interface: open the folder instead.
    GObjectPtr<GFile> folder(g_file_get_parent(file.get()));
    GCharPtr folder_uri(g_file_get_uri(folder.get()));
    if (g_app_info_launch_default_for_uri(folder_uri.get(), nullptr, &failure)) return {};
    std::string message = failure ? failure->message : "unknown error";
    g_clear_error(&failure);
    return std::unexpected(message);
}

namespace {

GLogWriterOutput write_toolkit_message(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    log::Level ours = log::Level::Debug;
    // The level is a set of flags that can carry extra bits, so it is tested by mask, the most
    // severe first; what matches nothing stays Debug.
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
        ours = log::Level::Error;
    } else if (level & G_LOG_LEVEL_WARNING) {
        ours = log::Level::Warn;
    } else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
        ours = log::Level::Info;
    }
    // A message our log would leave out is handed to GLib's default writer instead of being
    // dropped here.
    if (!log::enabled(ours)) return g_log_writer_default(level, fields, count, nullptr);
    std::string_view domain = "glib";
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        std::string_view key = fields[i].key;
        auto text = [&] {
            // A negative length marks a null-terminated string; otherwise the length counts the
            // bytes and no terminator may be assumed.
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

}  // namespace merrowin::platform::gtk

namespace merrowin::platform {

// GLib accepts a writer function only once per process, so this must not be called again.
void route_toolkit_messages_to_log() { g_log_set_writer_func(gtk::write_toolkit_message, nullptr, nullptr); }

void show_start_failure(const MessageBoxRequest& box) {
    if (!gtk_init_check(nullptr, nullptr)) return;
    GtkWidget* dialog = gtk_message_dialog_new(
        nullptr, GTK_DIALOG_MODAL, box.kind == MessageKind::Error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
        GTK_BUTTONS_OK, "%s", box.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
    (void)gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

// WebKitGTK comes with the system's packages, which install it with the shell's own.
std::optional<EngineSetup> engine_setup() { return std::nullopt; }

std::expected<std::unique_ptr<Host>, std::string> make_native_host(std::string_view app_identifier) {
    // Names the engine's data and cache folders after the application.
    std::string identifier(app_identifier);
    g_set_prgname(identifier.c_str());
    // The shell takes no options of its own, GTK's included: the display comes from the environment.
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
    // Both halves of WM_CLASS name the application, as the desktop entry's StartupWMClass does.
    // Initialisation sets the class to the capitalised program name ("No.merrowin.desktop"), so
    // this comes after it.
    gdk_set_program_class(identifier.c_str());
    // Built only after GTK is initialised, because the constructor already connects to WebKit's
    // default context.
    return std::make_unique<gtk::GtkHost>();
}

}  // namespace merrowin::platform
