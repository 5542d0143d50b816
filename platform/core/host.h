// The host: what the shell needs from a window/webview framework and the operating system.
// One backend per platform implements it (GTK + WebKitGTK on Linux, Win32 + WebView2 on
// Windows); tests use a fake.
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
#include <utility>
#include <vector>

#include "platform/core/command.h"
#include "platform/core/main_thread.h"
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

// Ends the process at once with `status` once standard output and error are flushed, without
// waiting for work on other threads (an AddressSanitizer build checks for leaks first). Any thread.
[[noreturn]] void end_process_now(int status);

// The host: the public methods are the rules every backend shares (which thread may call, the
// window registry and its labels, flushing before the process ends); a backend writes the
// protected `*_impl` hooks. Methods marked "main thread" check that they run there and end the
// program otherwise; the thread that constructs the host is its main thread.
class Host {
public:
    virtual ~Host() = default;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Runs the event loop on the main thread; `ready` runs once the loop is up. Returns
    // when the last window has closed, or with `ready`'s error as soon as it fails.
    [[nodiscard]] std::expected<void, std::string> run(std::function<std::expected<void, std::string>()> ready);

    // Installs the command channel of every window built afterwards. Main thread, before the first
    // window.
    void set_commands(CommandGate gate, CommandHandler handler);

    // Fails for an empty label, or one that an open window has. Main thread.
    [[nodiscard]] std::expected<std::shared_ptr<Window>, std::string> build_window(WindowBuilder builder);
    // The open window with this label, if any. Main thread.
    [[nodiscard]] std::shared_ptr<Window> find_window(std::string_view label) const;
    // The labels of the open windows, in label order. Main thread.
    [[nodiscard]] std::vector<std::string> window_labels() const;

    // Runs `work` on the main thread; callable from any thread.
    void post(std::function<void()> work) { post_impl(std::move(work)); }

    // Shows a box without blocking the caller; `answer` runs on the main thread. Any thread.
    void message_box(MessageBoxRequest box, MessageBoxAnswer answer) {
        message_box_impl(std::move(box), std::move(answer));
    }

    // Hands the URL to the operating system's default handler for its scheme. Main thread.
    [[nodiscard]] std::expected<void, std::string> open_url(std::string_view url);

    // Shows the file selected in its folder. Blocking; call it from the blocking pool.
    [[nodiscard]] std::expected<void, std::string> reveal_file(const std::filesystem::path& path) {
        return reveal_file_impl(path);
    }

    // Ends the process at once with `status`, standard output and error flushed, without waiting
    // for work on other threads. Any thread.
    [[noreturn]] void end_process(int status);

    // Runs `work` once on the main thread after `delay`. Main thread.
    void after(std::chrono::milliseconds delay, std::function<void()> work);
    // Calls `back` on the main thread each time the operating system reports that the network has
    // become available again (a host may start listening only once a page has failed to load).
    // Main thread.
    void on_network_back(std::function<void()> back);
    // Turns spell checking on in every page's text fields, with these dictionaries ("nb_NO",
    // "en_US"; those that are not installed are skipped). Main thread, before the first window; a
    // host may wait until a page first focuses a text field.
    void set_spell_checking(std::vector<std::string> languages);

    // True when `run` failed because the webview engine could not be started at all (not
    // installed, or broken), which the user is then told how to fix. Main thread.
    [[nodiscard]] bool webview_engine_missing() const;

    [[nodiscard]] const MainThread& main_thread() const { return main_thread_; }

protected:
    Host() = default;

    using WindowRegistry = std::map<std::string, std::shared_ptr<Window>, std::less<>>;
    // The open windows by label, each built by this host's build_window_impl.
    [[nodiscard]] const WindowRegistry& windows() const { return windows_; }
    // A window has closed for good: it leaves the registry, and after the last one
    // last_window_closed_impl runs. Main thread.
    void window_closed(std::string_view label);
    // Lets go of every window, for a backend's destructor that must see them go before its own
    // members. Main thread.
    void drop_windows();
    // Hands a page's call to the channel set_commands installed: the gate first, then the
    // handler. Main thread.
    void route(std::string command, const std::function<nlohmann::json()>& args, Caller caller,
               Responder respond) const;

    // The hooks, each called on the thread its public method names.
    [[nodiscard]] virtual std::expected<void, std::string> run_impl(
        std::function<std::expected<void, std::string>()> ready) = 0;
    // Makes the window for a label the registry does not hold; it is registered when this returns.
    [[nodiscard]] virtual std::expected<std::shared_ptr<Window>, std::string> build_window_impl(
        WindowBuilder builder) = 0;
    // The window just built is registered: its first load and show may begin (where its handlers
    // may already look it up by label).
    virtual void start_window_impl(const std::shared_ptr<Window>&) {}
    virtual void last_window_closed_impl() {}
    virtual void post_impl(std::function<void()> work) = 0;
    virtual void message_box_impl(MessageBoxRequest box, MessageBoxAnswer answer) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> open_url_impl(std::string_view url) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> reveal_file_impl(const std::filesystem::path& path) = 0;
    // Called once standard output and error are flushed; the default ends the process.
    [[noreturn]] virtual void end_process_impl(int status);
    virtual void after_impl(std::chrono::milliseconds delay, std::function<void()> work) = 0;
    virtual void on_network_back_impl(std::function<void()> back) = 0;
    virtual void set_spell_checking_impl(std::vector<std::string> languages) = 0;
    [[nodiscard]] virtual bool webview_engine_missing_impl() const { return false; }

private:
    MainThread main_thread_;
    WindowRegistry windows_;
    CommandGate gate_;
    CommandHandler handler_;
};

}  // namespace merrowin::platform
