// The GTK 3 + WebKitGTK 4.1 host: the main loop, building windows, finding the window a bridge
// message came from, and the OS services; the shared rules (threads, labels, the registry) are
// platform::Host's. Internal to this backend. Implemented in gtk_host.cpp, with the
// timers, the network monitor and spell checking in host_services.cpp.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/host.h"

namespace merrowin::platform::gtk {

class GtkShellWindow;

// Built on the main thread, which it then takes for the main thread.
class GtkHost final : public Host {
public:
    GtkHost();

    // A page focused a field the user can type into: spell checking, if asked for, starts now.
    // Main thread.
    void editable_field_focused();
    // A window is about to show the failure page: the network monitor, if asked for, starts now.
    // Main thread.
    void watch_network();

    // A window's GtkWindow was destroyed. Main thread.
    void forget(const std::string& label) { window_closed(label); }

    // Checks a call the bridge received and hands it on; `respond` gets the answer, once. Main
    // thread.
    void route_invocation(std::string_view message, Responder respond);

private:
    std::expected<void, std::string> run_impl(std::function<std::expected<void, std::string>()> ready) override;
    std::expected<std::shared_ptr<Window>, std::string> build_window_impl(WindowBuilder builder) override;
    void start_window_impl(const std::shared_ptr<Window>& window) override;
    void last_window_closed_impl() override;
    void post_impl(std::function<void()> work) override;
    void message_box_impl(MessageBoxRequest box, MessageBoxAnswer answer) override;
    std::expected<void, std::string> open_url_impl(std::string_view url) override;
    std::expected<void, std::string> reveal_file_impl(const std::filesystem::path& path) override;
    // host_services.cpp
    void after_impl(std::chrono::milliseconds delay, std::function<void()> work) override;
    void on_network_back_impl(std::function<void()> back) override;
    void set_spell_checking_impl(std::vector<std::string> languages) override;

    void show_message_box(MessageBoxRequest box, MessageBoxAnswer answer);

    std::function<std::expected<void, std::string>()> ready_;
    std::optional<std::string> failure_;
    // Called when the network comes back, once the monitor runs.
    std::function<void()> network_back_;
    bool watching_network_ = false;
    // Dictionaries asked for and not yet given to the engine.
    std::optional<std::vector<std::string>> pending_spelling_;
};

}  // namespace merrowin::platform::gtk
