// The host: what the shell needs from a window/webview framework and the operating system.
// One backend per platform implements it (GTK + WebKitGTK on Linux); tests use a fake.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/command.h"
#include "platform/core/window.h"

namespace merrowin::platform {

enum class MessageKind { Info, Error };

// A message box to show: its texts, kind, buttons and owner.
struct MessageBoxRequest {
    std::string title;
    std::string text;
    MessageKind kind = MessageKind::Info;
    // Two custom buttons (first, second); without them the box has one OK button.
    std::optional<std::pair<std::string, std::string>> buttons;
    // Label of the window the box belongs to, if any.
    std::optional<std::string> owner;
};

// Called with true when the first button (or OK) was chosen; closing the box counts as false.
using MessageBoxAnswer = std::function<void(bool first_button)>;

// Methods marked "main thread" check that they run there and end the program otherwise.
class Host {
public:
    virtual ~Host() = default;

    // Runs the event loop on the main thread; `ready` runs once the loop is up. Returns
    // when the last window has closed, or with `ready`'s error as soon as it fails.
    [[nodiscard]] virtual std::expected<void, std::string> run(
        std::function<std::expected<void, std::string>()> ready) = 0;

    // Installs the command channel of every window built afterwards. Main thread, before the first
    // window.
    virtual void set_commands(CommandGate gate, CommandHandler handler) = 0;

    // Main thread.
    [[nodiscard]] virtual std::expected<std::shared_ptr<Window>, std::string> build_window(
        WindowBuilder builder) = 0;
    [[nodiscard]] virtual std::shared_ptr<Window> find_window(std::string_view label) = 0;

    // Runs `work` on the main thread; callable from any thread.
    virtual void post(std::function<void()> work) = 0;

    // Shows a box without blocking the caller; `answer` runs on the main thread. Any thread.
    virtual void message_box(MessageBoxRequest box, MessageBoxAnswer answer) = 0;

    // Hands the URL to the operating system's default handler for its scheme. Main thread.
    [[nodiscard]] virtual std::expected<void, std::string> open_url(std::string_view url) = 0;

    // Shows the file selected in its folder. Blocking; call it from the blocking pool.
    [[nodiscard]] virtual std::expected<void, std::string> reveal_file(const std::filesystem::path& path) = 0;

    // Ends the process at once with `status`, without waiting for work on other threads. Any
    // thread.
    [[noreturn]] virtual void end_process(int status) = 0;

    // Runs `work` once on the main thread after `delay`. Main thread.
    virtual void after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
    // Calls `back` on the main thread each time the operating system reports that the network has
    // become available again (a host may start listening only once a page has failed to load).
    // Main thread.
    virtual void on_network_back(std::function<void()> back) = 0;
    // Turns spell checking on in every page's text fields, with these dictionaries ("nb_NO",
    // "en_US"; those that are not installed are skipped). Main thread, before the first window; a
    // host may wait until a page first focuses a text field.
    virtual void set_spell_checking(std::vector<std::string> languages) = 0;

    // True when `run` failed because the webview engine could not be started at all (not
    // installed, or broken), which the user is then told how to fix. Main thread.
    [[nodiscard]] virtual bool webview_engine_missing() const { return false; }
};

// What every host checks before it builds a window: a label, and none that a window `host` still
// finds has. Main thread.
[[nodiscard]] inline std::expected<void, std::string> check_new_window_label(Host& host,
                                                                             std::string_view label) {
    if (label.empty()) return std::unexpected("a window needs a label");
    if (host.find_window(label))
        return std::unexpected("a window labelled " + std::string(label) + " exists");
    return {};
}

}  // namespace merrowin::platform
