/*
 * Gives the end-to-end tests a throwaway set of user folders, local servers in place of the web
 * app and the update endpoint, and a handle on the shell's process. A test usually makes a
 * Sandbox, then a WebApp with its pages, and last a ShellProcess that runs with the sandbox's
 * environment. Pages talk back by posting named reports, which server threads store under a mutex
 * and the test waits for on a condition variable. The free functions look at windows from outside,
 * through xdotool and xprop.
 */
#include "harness.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "config/config.h"

extern char** environ;

namespace merrowin::e2e {
namespace fs = std::filesystem;

namespace {

std::uint16_t web_app_port() { return config::web_app_url().port().value_or(80); }

// An attachment named `file_name`; a name beyond ASCII goes in RFC 6266's UTF-8 form.
std::string content_disposition(const std::string& file_name) {
    if (std::ranges::all_of(file_name, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return "attachment; filename=\"" + file_name + "\"";
    }
    std::string encoded;
    for (char c : file_name) {
        // std::isalnum is undefined for negative values, which bytes beyond ASCII are where char
        // is signed.
        auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '.' || c == '-' || c == '_') {
            encoded += c;
        } else {
            constexpr const char* HEX = "0123456789ABCDEF";
            // One byte becomes a percent sign and two hex digits, high half first: "å" is C3 A5
            // and gives "%C3%A5".
            encoded += {'%', HEX[byte >> 4], HEX[byte & 0xF]};
        }
    }
    return "attachment; filename=\"download\"; filename*=UTF-8''" + encoded;
}

std::uint16_t update_endpoint_port() {
    auto endpoint = url::parse(config::app_config().updater.endpoints.front());
    return endpoint ? endpoint->port().value_or(443) : 443;
}

// The ports are fixed by the test build's web-app and update URLs. A server of an earlier test may
// still be letting go of one, so binding waits a little before it gives up.
bool bind_patiently(httplib::Server& server, std::uint16_t port) {
    // 100 attempts with 200 ms between them make about 20 seconds.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (server.bind_to_port("127.0.0.1", port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

}  // namespace

Sandbox::Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "merrowin-e2e-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer.
    root_ = ::mkdtemp(pattern.data());
    for (auto folder : {"home", "data", "config", "cache"}) fs::create_directories(root_ / folder);
    fs::create_directories(root_ / "runtime");
    // The XDG rules want the runtime folder open to its owner alone, whatever the umask has left.
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
}

Sandbox::~Sandbox() {
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

fs::path Sandbox::log_file() const {
    // Lies under the data folder that environment() passes on as XDG_DATA_HOME.
    return root_ / "data" / std::string(config::APP_IDENTIFIER) / "logs" / "Merrowin.log";
}

// Registers a small script as the default application for web, mail and phone links and for
// folders. Each opening appends its argument as one line to opened.txt, which opened_urls() reads
// back.
void Sandbox::install_url_recorder() const {
    auto recorder = root_ / "record-open";
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (root_ / "opened.txt").string() << "'\n";
    fs::permissions(recorder, fs::perms::owner_all);
    fs::create_directories(root_ / "data" / "applications");
    std::ofstream(root_ / "data" / "applications" / "recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nExec=" << recorder.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
           "x-scheme-handler/tel;inode/directory;\n";
    // This starts the list afresh, while install_package_recorder appends to it. A test that wants
    // both has to call this one first.
    std::ofstream list(root_ / "config" / "mimeapps.list");
    list << "[Default Applications]\n";
    for (auto type : {"x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
                      "x-scheme-handler/tel", "inode/directory"}) {
        list << type << "=recorder.desktop\n";
    }
}

void Sandbox::install_package_recorder() const {
    auto recorder = root_ / "record-package";
    // The path is written under a temporary name and renamed last. Once the path file exists, it
    // is complete and so is the copy of the package.
    std::ofstream(recorder) << "#!/bin/sh\ncp \"$1\" '" << received_package().string() << "'\nprintf '%s' \"$1\" > '"
                            << received_package_path().string() << ".part'\nmv '" << received_package_path().string()
                            << ".part' '" << received_package_path().string() << "'\n";
    fs::permissions(recorder, fs::perms::owner_all);
    fs::create_directories(root_ / "data" / "applications");
    std::ofstream(root_ / "data" / "applications" / "package-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Package recorder\nNoDisplay=true\nExec=" << recorder.string()
        << " %f\nMimeType=application/vnd.debian.binary-package;\n";
    std::ofstream(root_ / "config" / "mimeapps.list", std::ios::app)
        << "[Default Applications]\napplication/vnd.debian.binary-package=package-recorder.desktop\n";
}

std::vector<std::string> Sandbox::opened_urls() const {
    std::vector<std::string> urls;
    // Before anything has been opened the file is missing, which reads as empty text and gives no
    // URLs.
    std::istringstream lines(read_file(root_ / "opened.txt"));
    for (std::string line; std::getline(lines, line);) urls.push_back(line);
    return urls;
}

// Starts from the test's own variables, points the home and XDG folders into the sandbox and
// applies the overrides last, so these can replace even the sandbox's folders.
std::vector<std::string> Sandbox::environment(const std::map<std::string, std::string>& overrides) const {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text = *entry;
        // Splits at the first '=', so a value that holds one itself stays whole.
        auto equals = text.find('=');
        if (equals != std::string_view::npos) variables[std::string(text.substr(0, equals))] = text.substr(equals + 1);
    }
    variables["HOME"] = (root_ / "home").string();
    variables["XDG_DATA_HOME"] = (root_ / "data").string();
    variables["XDG_CONFIG_HOME"] = (root_ / "config").string();
    variables["XDG_CACHE_HOME"] = (root_ / "cache").string();
    variables["XDG_RUNTIME_DIR"] = (root_ / "runtime").string();
    for (const auto& [name, value] : overrides) variables[name] = value;
    std::vector<std::string> result;
    for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
    return result;
}

// Port 0 means the configured web app's port and also brings up the update endpoint; any other
// port gives a plain second site. Listening failures abort the test program, since no test could
// go on without the server.
WebApp::WebApp(std::uint16_t port) : port_(port != 0 ? port : web_app_port()) {
    // The engine keeps up to six connections open per host, each holding a server thread, and a
    // test may hold API calls unanswered beside them.
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        // Recorded before the lookup, so paths that end in 404 are listed as well.
        requested_.push_back(request.path);
        // A download set for a path wins over a page set for the same path.
        if (auto download = downloads_.find(request.path); download != downloads_.end()) {
            const auto& [file_name, content, cut_short] = download->second;
            response.set_header("Content-Disposition", content_disposition(file_name));
            if (!cut_short) {
                response.set_content(content, "application/octet-stream");
                return;
            }
            // Announces the whole length, sends half and drops the connection.
            response.set_content_provider(
                content.size(), "application/octet-stream",
                [half = content.substr(0, content.size() / 2)](std::size_t offset, std::size_t,
                                                               httplib::DataSink& sink) {
                    // The first call sends the half. The server calls again for the rest, and
                    // false ends the transfer: of 10 announced bytes 5 arrive, and the call with
                    // offset 5 fails. Content needs at least two bytes for the half to hold
                    // anything.
                    if (offset > 0) return false;
                    sink.write(half.data(), half.size());
                    return true;
                });
            return;
        }
        auto page = pages_.find(request.path);
        if (page == pages_.end()) {
            response.status = 404;
            return;
        }
        response.set_content(page->second, "text/html; charset=utf-8");
    });
    server_.Post(std::string(config::API_BASE_URL.substr(config::API_BASE_URL.find('/', 8))) +
                     "/api/v1/auth/refresh-token",
                 [this](const httplib::Request& request, httplib::Response& response) {
                     std::function<std::pair<int, std::string>(const std::string&)> answer;
                     {
                         std::lock_guard lock(mutex_);
                         ++refresh_requests_;
                         // Copied under the lock and called outside it, so an answer may block for
                         // as long as a test likes without holding up the other handlers.
                         answer = refresh_;
                     }
                     auto [status, body] = answer ? answer(request.get_header_value("Authorization"))
                                                  : std::pair<int, std::string>{404, ""};
                     response.status = status;
                     if (!body.empty()) response.set_content(body, "application/json");
                 });
    server_.Post(R"(/report/([\w-]+))", [this](const httplib::Request& request, httplib::Response& response) {
        // Without exceptions, a body that is not JSON becomes a discarded value, and the report
        // still arrives.
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        {
            std::lock_guard lock(mutex_);
            // A second report of the same name replaces the first.
            reports_[request.matches[1]] = body;
        }
        changed_.notify_all();
        response.set_content("{}", "application/json");
    });
    // Bound here and not in the thread, so a failure shows at once and the port is taken when the
    // constructor returns.
    if (!bind_patiently(server_, port_)) {
        std::fprintf(stderr, "could not listen on port %u\n", port_);
        std::abort();
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });

    // Another port of the web app's host is only a second site, without an update endpoint.
    if (port != 0) return;
    update_server_ = std::make_unique<httplib::SSLServer>(MERROWIN_TEST_TLS_DIR "/server.crt",
                                                          MERROWIN_TEST_TLS_DIR "/server.key");
    update_server_->Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
        UpdateHandler handler;
        {
            std::lock_guard lock(mutex_);
            // Counted whether or not a route exists, so a test can see that the shell asked.
            ++update_requests_[request.path];
            if (auto route = update_routes_.find(request.path); route != update_routes_.end()) handler = route->second;
        }
        if (handler) {
            handler(request, response);
        } else {
            // Without a route the answer is No Content.
            response.status = 204;
        }
    });
    // The server is not valid when its certificate or key could not be loaded.
    if (!update_server_->is_valid() || !bind_patiently(*update_server_, update_endpoint_port())) {
        std::fprintf(stderr, "could not serve the update endpoint on port %u\n", update_endpoint_port());
        std::abort();
    }
    update_thread_ = std::thread([this] { update_server_->listen_after_bind(); });
}

WebApp::~WebApp() {
    // Both threads use this object, so each server is stopped and its thread joined before the
    // members go.
    server_.stop();
    thread_.join();
    if (update_server_) {
        update_server_->stop();
        update_thread_.join();
    }
}

void WebApp::serve_update(const std::string& path, UpdateHandler handler) {
    std::lock_guard lock(mutex_);
    // Routes can be changed while the shell runs; a request already being answered keeps its own
    // copy of the old handler.
    update_routes_[path] = std::move(handler);
}

int WebApp::update_requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto found = update_requests_.find(path);
    return found == update_requests_.end() ? 0 : found->second;
}

void WebApp::set_page(const std::string& path, std::string html) {
    std::lock_guard lock(mutex_);
    pages_[path] = std::move(html);
}

void WebApp::set_download(const std::string& path, const std::string& file_name, std::string content,
                          bool cut_short) {
    std::lock_guard lock(mutex_);
    downloads_[path] = {file_name, std::move(content), cut_short};
}

std::optional<nlohmann::json> WebApp::wait_report(const std::string& name, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting, so a report that came earlier returns at once. It
    // is not removed, and asking again gives the same report.
    if (!changed_.wait_for(lock, timeout, [&] { return reports_.contains(name); })) return std::nullopt;
    return reports_.at(name);
}

void WebApp::serve_refresh(std::function<std::pair<int, std::string>(const std::string&)> answer) {
    std::lock_guard lock(mutex_);
    refresh_ = std::move(answer);
}

int WebApp::refresh_requests() {
    std::lock_guard lock(mutex_);
    return refresh_requests_;
}

std::vector<std::string> WebApp::requested_paths() {
    std::lock_guard lock(mutex_);
    return requested_;
}

ShellProcess::ShellProcess(const Sandbox& sandbox, std::vector<std::string> environment,
                           std::vector<std::string> command) {
    // Numbers the runs within the test program, so several shells in one sandbox keep separate
    // output files.
    static int runs = 0;
    ++runs;
    out_ = sandbox.root() / ("shell-" + std::to_string(runs) + ".out");
    err_ = sandbox.root() / ("shell-" + std::to_string(runs) + ".err");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 go to files, which can be read after the shell has ended and cannot fill
    // up as a pipe would.
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> envp;
    // The pointers lead into the by-value parameters, which must not change before the spawn. Both
    // arrays end with a null pointer, as the call requires.
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (command.empty()) command.emplace_back(MERROWIN_DESKTOP_BINARY);
    std::vector<char*> argv;
    for (auto& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // A failed spawn is marked by -1, which wait() and the destructor check before they use the
    // process id.
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

ShellProcess::~ShellProcess() {
    // After a successful wait() the id has been given back to the system and may belong to another
    // process, so it must not be killed.
    if (pid_ > 0 && !ended_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // What the shell said is the first thing to read when a test failed.
    if (::testing::Test::HasFailure()) {
        std::fprintf(stderr, "--- shell standard output:\n%s\n--- shell standard error:\n%s\n",
                     read_file(out_).c_str(), read_file(err_).c_str());
    }
}

// Collects the exit status, which the system hands out once. A second call after a success finds
// no child, waits out the timeout and returns nothing.
std::optional<Exit> ShellProcess::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    bool done = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
    if (!done) return std::nullopt;
    ended_ = true;
    Exit exit;
    // A death by signal follows the shell convention of 128 plus its number, so SIGKILL gives 137.
    exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    exit.out = read_file(out_);
    exit.err = read_file(err_);
    return exit;
}

// A file that is missing or cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Wraps a script in a page with three helpers. report posts a value, or {} when there is none, to
// the page's own origin. attempt turns a thrown error into a result with ok false, and that
// includes a missing command global. The script is pasted in as it stands, so it must not contain
// a closing script tag.
std::string test_page(const std::string& title, const std::string& script) {
    return "<!doctype html><html><head><title>" + title + "</title></head><body><script>\n"
           "const report = (name, value) => fetch('/report/' + name, {method: 'POST', body: JSON.stringify(value ?? {})});\n"
           "const sleep = (ms) => new Promise((done) => setTimeout(done, ms));\n"
           "const attempt = async (command, args) => {\n"
           "  try { return {ok: true, value: await window.__MERROWIN_IPC__.invoke(command, args)}; }\n"
           "  catch (error) { return {ok: false, error: String(error)}; } };\n" +
           script + "\n</script></body></html>";
}

bool is_running(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves an ended child uncollected, so ShellProcess::wait can still fetch its status.
    // While the child runs the call succeeds with process id 0; once it has been collected the
    // call fails, which also reads as not running. This works for the test's own children only.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

std::string run(const std::string& command) {
    std::string output;
    // The command goes through a shell, so quoting is up to the caller. Its exit status is
    // dropped; a failure mostly shows as empty output.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return output;
    std::array<char, 4096> buffer;
    while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), got);
    ::pclose(pipe);
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    return output;
}

std::vector<std::string> windows_of(pid_t pid, const std::string& title) {
    std::vector<std::string> found;
    // One window id per line. Without a match the output is empty and so is the list, which lets
    // callers poll until a window appears.
    std::istringstream ids(run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
    for (std::string id; std::getline(ids, id);) {
        // The search goes by process alone, and the title must then match in full. run() has
        // already stripped spaces from the title's end.
        if (window_title(id) == title) found.push_back(id);
    }
    return found;
}

std::string window_title(const std::string& window) { return run("xdotool getwindowname " + window + " 2>/dev/null"); }

std::string window_state(const std::string& window) {
    auto text = run("xprop -id " + window + " WM_STATE 2>/dev/null");
    // Iconic is X11's word for minimised. If neither word is there, the raw answer is returned, so
    // that a failed comparison shows what xprop said.
    if (text.find("Iconic") != std::string::npos) return "Iconic";
    if (text.find("Normal") != std::string::npos) return "Normal";
    return text;
}

std::string describe_windows(pid_t pid) {
    std::string description = "windows of the shell:";
    // Hidden windows are listed too, unlike in windows_of, because a window that is not visible
    // may be what explains a failure.
    std::istringstream ids(run("xdotool search --pid " + std::to_string(pid) + " 2>/dev/null"));
    for (std::string id; std::getline(ids, id);) {
        description += "\n  " + id + " \"" + window_title(id) + "\" " + window_state(id);
    }
    return description;
}

}  // namespace merrowin::e2e
