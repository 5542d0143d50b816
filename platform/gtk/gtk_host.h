// The GTK 3 + WebKitGTK 4.1 host: one GtkWindow with one WebKitWebView per shell window.
// Internal to this backend.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "platform/core/host.h"
#include "platform/core/main_thread.h"
#include "platform/glib/glib_ptr.h"

namespace merrowin::platform::gtk {

class GtkHost;
struct PendingNewWindow;

// What a BrowserEnvironment holds on this backend: the view to relate a new view to, or a view
// the engine already asked for (a page's new-window request) that the next window adopts.
struct Environment {
    GObjectPtr<WebKitWebView> related;
    std::shared_ptr<PendingNewWindow> pending;
};

class GtkShellWindow final : public Window, public std::enable_shared_from_this<GtkShellWindow> {
public:
    GtkShellWindow(GtkHost& host, WindowBuilder builder, GtkWidget* window, WebKitWebView* view, std::string secret);

    const std::string& label() const override { return builder_.label; }
    bool is_open() const override;
    std::string url() const override;
    bool set_title(std::string_view title) override;
    std::string title() const override;
    bool unminimize() override;
    bool show() override;
    bool set_focus() override;
    bool request_close() override;
    std::optional<Size> inner_size() const override;
    BrowserEnvironment environment() const override;

    void connect_signals();
    [[nodiscard]] GtkWidget* widget() const { return window_; }
    [[nodiscard]] WebKitWebView* view() const { return view_; }
    [[nodiscard]] const WindowBuilder& builder() const { return builder_; }
    [[nodiscard]] const std::string& secret() const { return secret_; }

    // The shell window a view belongs to, if any.
    [[nodiscard]] static GtkShellWindow* of(WebKitWebView* view);

private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_title(WebKitWebView*, GParamSpec*, gpointer);
    static void on_destroy(GtkWidget*, gpointer);

    GtkHost& host_;
    WindowBuilder builder_;
    GtkWidget* window_;
    WebKitWebView* view_;
    std::string secret_;
};

// Built on the main thread, which it then takes for the main thread.
class GtkHost final : public Host {
public:
    explicit GtkHost(std::vector<std::string> argv);

    std::expected<void, std::string> run(std::function<std::expected<void, std::string>()> ready) override;
    std::expected<std::shared_ptr<Window>, std::string> build_window(WindowBuilder builder) override;
    std::shared_ptr<Window> find_window(std::string_view label) override;
    void post(std::function<void()> work) override;
    void message_box(MessageBox box, MessageBoxAnswer answer) override;
    std::expected<void, std::string> open_url(std::string_view url) override;
    std::expected<void, std::string> reveal_file(const std::filesystem::path& path) override;
    [[noreturn]] void restart() override;

    void set_commands(CommandGate gate, CommandHandler handler) override;

    [[nodiscard]] const MainThread& main_thread() const { return main_thread_; }

    // A window's GtkWindow was destroyed.
    void forget(const std::string& label);

    // Checks a call the bridge received and hands it on; `respond` gets the answer, once.
    void route_invocation(const nlohmann::json& message, Responder respond);

private:
    void show_message_box(MessageBox box, MessageBoxAnswer answer);

    MainThread main_thread_;
    std::vector<std::string> argv_;
    std::function<std::expected<void, std::string>()> ready_;
    std::optional<std::string> failure_;
    std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows_;
    CommandGate gate_;
    CommandHandler handler_;
};

// A fresh random secret for a window's bridge.
[[nodiscard]] std::string new_secret();

// Installs the command channel's scripts and handler in a window's content manager.
void install_bridge(WebKitUserContentManager* content, const std::string& secret, GtkHost& host);

// Creates a web view for a new shell window: related to `environment` when given, adopting a
// pending new-window view when the environment carries one.
[[nodiscard]] WebKitWebView* make_view(const std::optional<BrowserEnvironment>& environment, bool& adopted);

// Lets the navigations an adopted view held back go through the window's own policy.
void release_adopted(GtkShellWindow& window);

// The window's navigation handler's answer for a navigation decision.
[[nodiscard]] NavigationDecision on_navigation_decision(const GtkShellWindow& window, WebKitPolicyDecision* decision);

// Connects the engine's download signals once for the whole process.
void watch_downloads();

}  // namespace merrowin::platform::gtk
