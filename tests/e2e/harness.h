// What an end-to-end test needs around the real shell: a sandbox of per-user folders, a web
// server standing in for the web app, the shell process itself, and the window system's view.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace merrowin::e2e {

using namespace std::chrono_literals;

// Temporary HOME and XDG folders, so every test starts as a new user.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] std::filesystem::path home() const { return root_ / "home"; }
    // Makes a recorder the default handler for web, mail and phone links and for folders.
    void install_url_recorder() const;
    // Makes a recorder the default handler for Debian packages: it copies the file it is given to
    // received_package() and then writes the file's path to received_package_path().
    void install_package_recorder() const;
    [[nodiscard]] std::filesystem::path received_package() const { return root_ / "received-package"; }
    [[nodiscard]] std::filesystem::path received_package_path() const { return root_ / "received-package-path"; }
    // What the recorder was given, one entry per call.
    [[nodiscard]] std::vector<std::string> opened_urls() const;
    [[nodiscard]] std::filesystem::path log_file() const;
    // The environment for a process in this sandbox; `overrides` replace single variables.
    [[nodiscard]] std::vector<std::string> environment(const std::map<std::string, std::string>& overrides = {}) const;

private:
    std::filesystem::path root_;
};

// The web app as the test build knows it: serves the pages a test sets and collects what the
// pages report with POST /report/NAME.
class WebApp {
public:
    // Listens on the web app's own address, or on another port of it.
    explicit WebApp(std::uint16_t port = 0);
    ~WebApp();
    [[nodiscard]] std::uint16_t port() const { return port_; }

    void set_page(const std::string& path, std::string html);
    // Serves `content` as a download named `file_name`; `cut_short` ends the body early.
    void set_download(const std::string& path, const std::string& file_name, std::string content,
                      bool cut_short = false);
    // Waits for the report NAME; nothing when it does not come in time.
    [[nodiscard]] std::optional<nlohmann::json> wait_report(const std::string& name,
                                                            std::chrono::milliseconds timeout = 20s);
    [[nodiscard]] std::vector<std::string> requested_paths();
    // Plays the API's refresh endpoint: given the Authorization header, the status and body.
    void serve_refresh(std::function<std::pair<int, std::string>(const std::string& authorization)> answer);
    [[nodiscard]] int refresh_requests();

    // The update endpoint of the test build (HTTPS with the development CA), served beside the web
    // app on its own address. Every path answers 204 ("no update") until a test serves it.
    using UpdateHandler = std::function<void(const httplib::Request&, httplib::Response&)>;
    void serve_update(const std::string& path, UpdateHandler handler);
    // How often `path` was asked for on the update endpoint.
    [[nodiscard]] int update_requests(const std::string& path);

private:
    httplib::Server server_;
    std::uint16_t port_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::string> pages_;
    struct Download {
        std::string file_name;
        std::string content;
        bool cut_short;
    };
    std::map<std::string, Download> downloads_;
    std::map<std::string, nlohmann::json> reports_;
    std::vector<std::string> requested_;
    std::function<std::pair<int, std::string>(const std::string&)> refresh_;
    int refresh_requests_ = 0;
    std::unique_ptr<httplib::SSLServer> update_server_;
    std::thread update_thread_;
    std::map<std::string, UpdateHandler> update_routes_;
    std::map<std::string, int> update_requests_;
};

// True while the process has not ended (it is not reaped here).
[[nodiscard]] bool is_running(pid_t pid);

struct Exit {
    int status = -1;
    std::string out;
    std::string err;
};

// One run of the shell binary, or of another `command` (looked up in PATH) in its place.
class ShellProcess {
public:
    ShellProcess(const Sandbox& sandbox, std::vector<std::string> environment,
                 std::vector<std::string> command = {});
    ~ShellProcess();

    [[nodiscard]] pid_t pid() const { return pid_; }
    // Waits for the process to end; nothing on timeout.
    [[nodiscard]] std::optional<Exit> wait(std::chrono::milliseconds timeout = 20s);

private:
    pid_t pid_ = -1;
    std::filesystem::path out_;
    std::filesystem::path err_;
    bool ended_ = false;
};

// A file's whole content ("" when it cannot be read).
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// A test page titled `title` whose `script` can use report(name, value), sleep(ms) and
// attempt(command, args) (a native command's outcome as {ok, value} or {ok, error}).
[[nodiscard]] std::string test_page(const std::string& title, const std::string& script);

// Runs a command line and gives its standard output.
std::string run(const std::string& command);

// The X window ids of visible top-level windows owned by `pid` and titled exactly `title`. A search
// made while other windows of the process are being destroyed can miss a window that stays (seen
// under load: the main window, searched right after its popups were closed), so a test finds every
// window it will close before it closes the first.
[[nodiscard]] std::vector<std::string> windows_of(pid_t pid, const std::string& title);
[[nodiscard]] std::string window_title(const std::string& window);
// "Normal" or "Iconic", from the window's WM_STATE.
[[nodiscard]] std::string window_state(const std::string& window);
// Every X window `pid` still has, visible or not, with its title and state: for the message of a
// test whose shell did not end when its windows were closed.
[[nodiscard]] std::string describe_windows(pid_t pid);

// Polls `condition` until it holds or the timeout passes.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

}  // namespace merrowin::e2e
