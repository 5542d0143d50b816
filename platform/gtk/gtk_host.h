// The GTK 3 + WebKitGTK 4.1 host: the main loop, the windows by label, the command channel's
// routing and the OS services. Internal to this backend. Implemented in gtk_host.cpp, with the
// timers, the network monitor and spell checking in host_services.cpp.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/host.h"
#include "platform/core/main_thread.h"

namespace merrowin::platform::gtk {

class GtkShellWindow;

// Built on the main thread, which it then takes for the main thread.
class GtkHost final : public Host {
public:
    GtkHost();

    std::expected<void, std::string> run(std::function<std::expected<void, std::string>()> ready) override;
    std::expected<std::shared_ptr<Window>, std::string> build_window(WindowBuilder builder) override;
    std::shared_ptr<Window> find_window(std::string_view label) override;
    void post(std::function<void()> work) override;
    void message_box(MessageBoxRequest box, MessageBoxAnswer answer) override;
    std::expected<void, std::string> open_url(std::string_view url) override;
    std::expected<void, std::string> reveal_file(const std::filesystem::path& path) override;
    [[noreturn]] void end_process(int status) override;

    void set_commands(CommandGate gate, CommandHandler handler) override;

    // host_services.cpp
    void after(std::chrono::milliseconds delay, std::function<void()> work) override;
    void on_network_back(std::function<void()> back) override;
    void set_spell_checking(std::vector<std::string> languages) override;
    // A window is about to show the failure page: the network monitor, if asked for, starts now.
    void watch_network();
    // A page focused a field the user can type into: spell checking, if asked for, starts now.
    void editable_field_focused();

    [[nodiscard]] const MainThread& main_thread() const { return main_thread_; }

    // A window's GtkWindow was destroyed.
    void forget(const std::string& label);

    // Checks a call the bridge received and hands it on; `respond` gets the answer, once.
    void route_invocation(std::string_view message, Responder respond);

private:
    void show_message_box(MessageBoxRequest box, MessageBoxAnswer answer);

    MainThread main_thread_;
    std::function<std::expected<void, std::string>()> ready_;
    std::optional<std::string> failure_;
    std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows_;
    CommandGate gate_;
    CommandHandler handler_;
    // Called when the network comes back, once the monitor runs.
    std::function<void()> network_back_;
    bool watching_network_ = false;
    // Dictionaries asked for and not yet given to the engine.
    std::optional<std::vector<std::string>> pending_spelling_;
};

}  // namespace merrowin::platform::gtk
