// The update flow in the real shell: the test's update endpoint offers a newer release made by the
// release tool with the test build's key; the prompt is answered through the window system.
#include <algorithm>
#include <fstream>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.h"
#include "support/debian_package.h"

namespace merrowin::e2e {
namespace {

namespace fs = std::filesystem;

// The shell asks for these two paths on the test's endpoint, and the tests count the requests for
// each one. The version in the package's name has to stay the same as the one passed to the
// release tool below.
const std::string MANIFEST_PATH = "/stable/latest.json";
const std::string PACKAGE_PATH = "/stable/merrowin-desktop_0.3.0_amd64.deb";
constexpr std::size_t PACKAGE_PIECE = 64 * 1024;

// Both files are held in memory as the tool left them, so a test can serve other package bytes
// under an unchanged manifest and later compare what was handed on.
struct Release {
    std::string manifest;  // latest.json
    std::string package;
};

// Release 0.3.0 made as a release manager makes it: the release tool signs a test package with
// the test build's key and writes the manifest. The package is large enough to arrive in many
// pieces.
Release make_release(const Sandbox& sandbox) {
    auto folder = sandbox.root() / "release";
    fs::create_directories(folder);
    auto package = testing::make_debian_package(sandbox.root(), "0.3.0", 16 * PACKAGE_PIECE);
    // The temporary stream is closed at the end of this statement, so the notes are on disk before
    // the tool reads them. The blank line and the indent give the tool notes with untidy white
    // space.
    std::ofstream(sandbox.root() / "notes.txt") << "\n  Faster start\n";
    // The tool's output is sent to stderr, away from the stdout that run() returns. Single quotes
    // keep paths with spaces in one piece.
    run("'" MERROWIN_RELEASE_TOOL "' --version 0.3.0 --key '" MERROWIN_UPDATER_KEY_DIR "/minisign.key' --folder '" +
        folder.string() + "' --notes-file '" + (sandbox.root() / "notes.txt").string() + "' '" + package.string() +
        "' >&2");
    return {.manifest = read_file(folder / "latest.json"), .package = read_file(folder / package.filename())};
}

// Offers the release and serves its package slowly, so that the download takes a while; `served`
// may differ from the signed package.
void publish(WebApp& app, const Release& release, const std::string& served) {
    // A failed ASSERT only leaves this function, so the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_FALSE(release.manifest.empty()) << "the release tool made no release";
    // The handler owns a copy of the text because it answers requests long after publish() has
    // returned.
    app.serve_update(MANIFEST_PATH,
                     [text = release.manifest](const httplib::Request&, httplib::Response& response) {
                         response.set_content(text, "application/json");
                     });
    app.serve_update(PACKAGE_PATH, [served](const httplib::Request&, httplib::Response& response) {
        // The library calls the provider again with a growing offset until the whole size is sent.
        // For 150000 bytes the pieces are 65536, 65536 and 18928 long. Both lambdas copy `served`,
        // since the sending goes on after the handler returns.
        response.set_content_provider(served.size(), "application/octet-stream",
                                      [served](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          std::this_thread::sleep_for(100ms);
                                          auto piece = std::min(PACKAGE_PIECE, served.size() - offset);
                                          sink.write(served.data() + offset, piece);
                                          // Returning true keeps the transfer going; false would
                                          // break it off.
                                          return true;
                                      });
    });
}

// The tests give the page the title "Books" while they wait for a window titled "Merrowin", so the
// main window has to keep its own title whatever the page is called.
std::string main_page(const std::string& title) {
    return "<!doctype html><html><head><title>" + title + "</title></head><body>Books</body></html>";
}

// The visible window titled exactly `title`, once there is one.
std::optional<std::string> wait_window(pid_t pid, const std::string& title,
                                       std::chrono::milliseconds timeout = 20s) {
    std::vector<std::string> found;
    // The predicate stores each result in `found`, so after success it still holds the list that
    // ended the wait. A timeout gives nullopt, and with several matches the first one is taken.
    if (!eventually([&] { return !(found = windows_of(pid, title)).empty(); }, timeout)) return std::nullopt;
    return found.front();
}

// Presses a key in the window, as a user would after bringing it to the front.
void press(const std::string& window, const std::string& key) {
    // A window can be listed before it is ready for input, so the key waits a little.
    std::this_thread::sleep_for(300ms);
    run("xdotool windowactivate --sync " + window + " key --clearmodifiers " + key);
}

// Clicks the second of the prompt's two buttons, which share the bottom edge of the box.
void click_second_button(const std::string& window) {
    std::this_thread::sleep_for(300ms);
    auto geometry = run("xdotool getwindowgeometry --shell " + window);
    // The matches point into `geometry`, which therefore has to be a named string that outlives
    // them. If a number is not found, its match is empty and std::stoi throws, which fails the
    // test.
    std::smatch width, height;
    std::regex_search(geometry, width, std::regex("WIDTH=(\\d+)"));
    std::regex_search(geometry, height, std::regex("HEIGHT=(\\d+)"));
    // Three quarters of the width is the middle of the right half, where the second button is. A
    // box of 400 by 180 is clicked at 300, 160. Multiplying before dividing keeps the integer
    // result exact to the pixel.
    int x = std::stoi(width[1]) * 3 / 4;
    int y = std::stoi(height[1]) - 20;
    // With --window the pointer position counts from the window's own corner, so it doesn't matter
    // where the box is on the screen.
    run("xdotool windowactivate --sync " + window + " mousemove --window " + window + " " +
        std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// Empty LC_ALL and LC_MESSAGES count as unset, so a value from the machine running the test can't
// decide the language. LANGUAGE is then the only variable that names one.
std::vector<std::string> environment_in(const Sandbox& sandbox, const std::string& language) {
    return sandbox.environment(
        {{"LANGUAGE", language}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "C.UTF-8"}});
}

// Counts matches that don't overlap, as the search goes on behind each match: "aa" is found twice
// in "aaaa". `part` must not be empty, or the search would never move on.
int count(const std::string& text, const std::string& part) {
    int found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
    return found;
}

TEST(UpdateEndToEnd, LaterDeclinesTheOfferedVersionForTheRun) {
    Sandbox sandbox;
    WebApp app;
    app.set_page("/", main_page("Books"));
    auto release = make_release(sandbox);
    ASSERT_NO_FATAL_FAILURE(publish(app, release, release.package));

    // The release has to be published before this line, because the shell makes its first check as
    // it starts.
    ShellProcess shell(sandbox, environment_in(sandbox, "en_GB"));
    auto prompt = wait_window(shell.pid(), "Merrowin update available");
    ASSERT_TRUE(prompt) << "the first check runs at start and offers 0.3.0";
    EXPECT_TRUE(wait_window(shell.pid(), "Merrowin")) << "the main window is there beside the prompt";
    click_second_button(*prompt);
    ASSERT_TRUE(eventually([&] { return windows_of(shell.pid(), "Merrowin update available").empty(); }))
        << "the Later button closes the prompt";

    // The test build checks every few seconds: wait for two more checks.
    int checks = app.update_requests(MANIFEST_PATH);
    // The count was taken after the prompt had closed, so these are new checks. A request is
    // counted before the shell has acted on the answer; waiting for the second leaves time for a
    // prompt from the first to appear.
    EXPECT_TRUE(eventually([&] { return app.update_requests(MANIFEST_PATH) >= checks + 2; }, 30s));
    EXPECT_TRUE(windows_of(shell.pid(), "Merrowin update available").empty()) << "0.3.0 is not offered again";
    // Declining must not cost a download: the package is never asked for.
    EXPECT_EQ(app.update_requests(PACKAGE_PATH), 0);
    EXPECT_TRUE(is_running(shell.pid()));
    EXPECT_EQ(read_file(sandbox.log_file()).find("[WARN]"), std::string::npos)
        << read_file(sandbox.log_file());
}

TEST(UpdateEndToEnd, InstallingShowsProgressAndHandsTheVerifiedPackageOn) {
    Sandbox sandbox;
    // The recorder has to be in place before the shell hands the package on. It notes the path it
    // was given and keeps the bytes, which the end of the test reads.
    sandbox.install_package_recorder();
    WebApp app;
    app.set_page("/", main_page("Books"));
    auto release = make_release(sandbox);
    ASSERT_NO_FATAL_FAILURE(publish(app, release, release.package));

    ShellProcess shell(sandbox, environment_in(sandbox, "en_GB"));
    auto main = wait_window(shell.pid(), "Merrowin");
    ASSERT_TRUE(main);
    auto prompt = wait_window(shell.pid(), "Merrowin update available");
    ASSERT_TRUE(prompt);
    press(*prompt, "Return");  // the first button is the default one

    std::set<std::string> titles;
    // The three escaped bytes are an en dash in UTF-8. The space behind them also ends the last
    // escape, which would otherwise take in a following hex digit.
    const std::regex progress("Merrowin \xE2\x80\x93 downloading update \\((\\d+)%\\)");
    std::optional<Exit> exit;
    ASSERT_TRUE(eventually(
        [&] {
            // The title is sampled until the process ends, and the set keeps each different title
            // once.
            titles.insert(window_title(*main));
            return !is_running(shell.pid());
        },
        60s));
    exit = shell.wait();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, 0) << "the shell ends once the package is handed on";

    std::set<std::string> progress_titles;
    for (const auto& title : titles) {
        if (std::regex_match(title, progress)) progress_titles.insert(title);
    }
    // Two different percentages show that the number moves; a title stuck at one value would give
    // a single entry.
    EXPECT_GE(progress_titles.size(), 2u) << "titles seen: " << nlohmann::json(titles).dump();
    // The shell has already ended here and the recorder runs on its own, so its file may come a
    // little later.
    ASSERT_TRUE(eventually([&] { return fs::exists(sandbox.received_package_path()); }, 30s));
    // The recorded file holds a path, and only its last part is compared. The name is the shell's
    // own, not the one in PACKAGE_PATH.
    fs::path handed = read_file(sandbox.received_package_path());
    EXPECT_EQ(handed.filename(), "Merrowin-0.3.0-installer.deb");
    EXPECT_EQ(read_file(sandbox.received_package()), release.package);
}

TEST(UpdateEndToEnd, ATamperedPackageShowsTheFailureBoxAndRestoresTheTitle) {
    Sandbox sandbox;
    sandbox.install_package_recorder();
    WebApp app;
    app.set_page("/", main_page("Books"));
    auto release = make_release(sandbox);
    std::string tampered = release.package;
    // One flipped bit in the middle leaves the length as it was, so a check of the size alone
    // would not notice. The manifest still belongs to the untouched package.
    tampered[tampered.size() / 2] ^= 1;
    ASSERT_NO_FATAL_FAILURE(publish(app, release, tampered));

    ShellProcess shell(sandbox, environment_in(sandbox, "nb_NO"));
    auto main = wait_window(shell.pid(), "Merrowin");
    ASSERT_TRUE(main);
    auto prompt = wait_window(shell.pid(), "Ny versjon av Merrowin");
    ASSERT_TRUE(prompt) << "the prompt speaks Norwegian";
    press(*prompt, "Return");

    // The Norwegian text has a space before the percent sign, unlike the English one.
    const std::regex progress("Merrowin \xE2\x80\x93 laster ned oppdatering \\(\\d+ %\\)");
    bool progress_seen = false;
    EXPECT_TRUE(eventually(
        [&] {
            auto title = window_title(*main);
            // The title is "Merrowin" before the download too, so the wait may only end on it once
            // progress has been seen.
            progress_seen = progress_seen || std::regex_match(title, progress);
            return progress_seen && title == "Merrowin";
        },
        30s))
        << "progress in Norwegian, then the main window's own title again; it shows " << window_title(*main);
    auto failure = wait_window(shell.pid(), "Ny versjon av Merrowin");
    ASSERT_TRUE(failure) << "the failure box has the prompt's title";
    // Prompt and failure box share a title, so only the window id shows that this is a new box and
    // not the prompt still open.
    EXPECT_NE(*failure, *prompt);
    EXPECT_TRUE(is_running(shell.pid()));
    EXPECT_EQ(app.update_requests(PACKAGE_PATH), 1);
    EXPECT_FALSE(fs::exists(sandbox.received_package_path())) << "nothing was handed on";

    std::string log;
    EXPECT_TRUE(eventually([&] {
        // The warning may reach the file after the box is on the screen, so the log is read again
        // until it is there. The count below uses the last text read.
        log = read_file(sandbox.log_file());
        return log.find("[merrowin_desktop::updater][WARN] update check failed: ") != std::string::npos;
    }));
    EXPECT_EQ(count(log, "[merrowin_desktop::updater][WARN] update check failed: "), 1) << log;

    press(*failure, "Return");
    auto open_boxes = [&] { return windows_of(shell.pid(), "Ny versjon av Merrowin"); };
    EXPECT_TRUE(eventually([&] {
        auto boxes = open_boxes();
        // Looks for this one id instead of an empty list, since a prompt from the next check may
        // already be open under the same title.
        return std::ranges::find(boxes, *failure) == boxes.end();
    })) << "OK closes the failure box";
    EXPECT_TRUE(eventually(
        [&] {
            auto boxes = open_boxes();
            // A box with an id that is neither of the two earlier ones is a fresh prompt. A failed
            // download, unlike the Later button, doesn't decline the version for the run.
            return std::ranges::any_of(boxes,
                                       [&](const auto& box) { return box != *failure && box != *prompt; });
        },
        30s))
        << "the next check offers the same release again";
}

}  // namespace
}  // namespace merrowin::e2e
