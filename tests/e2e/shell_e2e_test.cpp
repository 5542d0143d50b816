// The real shell in a real X server, against a local stand-in for the web app.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "config/config.h"
#include "harness.h"

namespace merrowin::e2e {
namespace {

// Reports what the page sees of the desktop information object once it has loaded.
std::string inspecting_page(const std::string& report, const std::string& then_go_to = "") {
    // The page tests the object against its own tampering. The head script notes whether the
    // global exists before the body runs; the load handler then replaces the global, edits its
    // members and pushes to the features, each inside a try or silently ignored, and reports what
    // is left. The JSON takes only the first feature, so the pushed one doesn't disturb the
    // comparison. The report is awaited before moving to the next address, since leaving the page
    // could cancel it.
    return R"(<!doctype html><html><head><title>page )" + report + R"(</title><script>
const seenAtStart = '__MERROWIN_DESKTOP__' in window;
</script></head><body><script>
window.addEventListener('load', async () => {
  const info = window.__MERROWIN_DESKTOP__;
  const descriptor = Object.getOwnPropertyDescriptor(window, '__MERROWIN_DESKTOP__') || {};
  window.__MERROWIN_DESKTOP__ = {replaced: true};
  try { info.version = '9.9.9'; info.extra = 1; delete info.shell; } catch (e) {}
  let pushed = false;
  try { info.features.push('extra'); pushed = info.features.length === 2; } catch (e) {}
  const result = {
    seenAtStart,
    json: JSON.stringify({...info, features: info.features.slice(0, 1)}),
    keys: Object.keys(info),
    writable: descriptor.writable, enumerable: descriptor.enumerable, configurable: descriptor.configurable,
    stillSame: window.__MERROWIN_DESKTOP__ === info,
    frozen: Object.isFrozen(info), featuresFrozen: Object.isFrozen(info.features), pushed,
    listed: Object.keys(window).includes('__MERROWIN_DESKTOP__'),
    width: window.innerWidth, height: window.innerHeight,
  };
  await fetch('/report/)" + report + R"(', {method: 'POST', body: JSON.stringify(result)});
  const next = ')" + then_go_to + R"(';
  if (next) location.href = next;
});
</script></body></html>)";
}

// Gives 0 when nothing matches, so comparing with 1 catches a missing line as well as a repeated
// one.
int count(const std::string& text, const std::string& what) {
    int found = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
    return found;
}

// The version is part of the text, here and in expect_desktop_object, so both must follow a change
// of the shell's version.
constexpr const char* START_LINE = "[merrowin_desktop][INFO] Merrowin 0.2.0 started on linux\n";

// Expects the values as they were before the page tampered with them: an assigned version of
// 9.9.9, an extra member or a deleted shell would show in the JSON and in the keys.
void expect_desktop_object(const nlohmann::json& seen) {
    EXPECT_EQ(seen["json"], R"({"features":["session"],"platform":"linux","shell":"native","version":"0.2.0"})");
    // A brace list of plain strings makes a JSON array, so this fixes the order of the keys too.
    EXPECT_EQ(seen["keys"], nlohmann::json({"features", "platform", "shell", "version"}));
    EXPECT_EQ(seen["seenAtStart"], true) << "defined before the page's own scripts";
    EXPECT_EQ(seen["writable"], false);
    EXPECT_EQ(seen["enumerable"], false);
    EXPECT_EQ(seen["configurable"], false);
    EXPECT_EQ(seen["stillSame"], true) << "assigning to the global or its members changes nothing";
    EXPECT_EQ(seen["frozen"], true);
    // Freezing an object does not reach into the array it holds. The push therefore succeeds, and
    // pushed is true because the length went from 1 to 2.
    EXPECT_EQ(seen["featuresFrozen"], false);
    EXPECT_EQ(seen["pushed"], true);
    EXPECT_EQ(seen["listed"], false);
}

TEST(ShellEndToEnd, MainWindowShowsTheWebAppWithTheDesktopObjectOnEveryPage) {
    Sandbox sandbox;
    WebApp app;
    // The first page moves on by itself, with a query and a fragment in the address, to show that
    // a new document in the same window gets the object as well.
    app.set_page("/", inspecting_page("first", "/second?x=1#y"));
    app.set_page("/second", inspecting_page("second"));
    ShellProcess shell(sandbox, sandbox.environment());

    auto first = app.wait_report("first");
    ASSERT_TRUE(first.has_value()) << "the main window never loaded the web app";
    expect_desktop_object(*first);
    EXPECT_EQ((*first)["width"], 1280);
    EXPECT_EQ((*first)["height"], 832);

    auto second = app.wait_report("second");
    ASSERT_TRUE(second.has_value()) << "the page did not reach its second page";
    expect_desktop_object(*second);

    std::vector<std::string> windows;
    // The page titles itself "page first" and later "page second", so finding the window by
    // "Merrowin" shows that the shell keeps its own title.
    ASSERT_TRUE(eventually([&] { return !(windows = windows_of(shell.pid(), "Merrowin")).empty(); }))
        << "no window titled Merrowin; the page's own title must not replace it";
    EXPECT_EQ(windows.size(), 1u);
    EXPECT_EQ(count(read_file(sandbox.log_file()), START_LINE), 1);

    run("wmctrl -i -c " + windows[0]);
    auto exit = shell.wait();
    ASSERT_TRUE(exit.has_value()) << "the shell kept running after its last window closed";
    EXPECT_EQ(exit->status, 0) << exit->err;
    // Standard output is complete only once the process has ended, so it is checked after the
    // wait.
    EXPECT_EQ(count(exit->out, START_LINE), 1) << "standard output gets the same lines as the file";
}

TEST(ShellEndToEnd, ASecondStartHandsOverAndRestoresTheMinimisedMainWindow) {
    Sandbox sandbox;
    WebApp app;
    app.set_page("/", inspecting_page("first"));
    ShellProcess shell(sandbox, sandbox.environment());
    ASSERT_TRUE(app.wait_report("first").has_value());
    std::vector<std::string> windows;
    ASSERT_TRUE(eventually([&] { return !(windows = windows_of(shell.pid(), "Merrowin")).empty(); }));
    const std::string main = windows[0];

    run("xdotool windowminimize --sync " + main);
    // The minimised state must be confirmed first; otherwise the "Normal" below could be the state
    // from before and prove nothing.
    ASSERT_TRUE(eventually([&] { return window_state(main) == "Iconic"; })) << window_state(main);

    // Sharing the sandbox makes this a second start for the same user data. It has to end by
    // itself, as no window of its own is closed here.
    ShellProcess second(sandbox, sandbox.environment());
    auto second_exit = second.wait();
    ASSERT_TRUE(second_exit.has_value()) << "the second instance did not end";
    EXPECT_EQ(second_exit->status, 0) << second_exit->err;
    EXPECT_TRUE(second_exit->out.empty()) << second_exit->out;

    EXPECT_TRUE(eventually([&] { return window_state(main) == "Normal"; })) << window_state(main);
    // A restored window and a newly opened one would both look normal, so the count shows that no
    // second one was added.
    EXPECT_EQ(windows_of(shell.pid(), "Merrowin").size(), 1u);
    EXPECT_EQ(count(read_file(sandbox.log_file()), START_LINE), 1) << "the second start logs nothing";

    run("wmctrl -i -c " + main);
    auto exit = shell.wait();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->status, 0);
}

// One log-on session whatever the start's environment says of it: a start from a terminal has
// XDG_SESSION_ID, one from a launcher that dropped it (and named the screen too) does not.
TEST(ShellEndToEnd, AStartWithoutTheSessionVariableHandsOverToTheOneWithIt) {
    Sandbox sandbox;
    WebApp app;
    app.set_page("/", inspecting_page("first"));
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    // Another spelling of the same screen: ":99" becomes ":99.0", while ":99.0" stays as it is.
    // The two starts then differ in the text of DISPLAY but not in the display they use.
    const std::string screen =
        std::string(display) + (std::string(display).find('.') == std::string::npos ? ".0" : "");
    ShellProcess shell(sandbox, sandbox.environment({{"XDG_SESSION_ID", "e2e-session"}}));
    ASSERT_TRUE(app.wait_report("first").has_value());
    std::vector<std::string> windows;
    ASSERT_TRUE(eventually([&] { return !(windows = windows_of(shell.pid(), "Merrowin")).empty(); }));

    auto environment = sandbox.environment({{"DISPLAY", screen}});
    // The variable may come in from the test's own environment, so it is removed from the list and
    // not just left unset. The "=" in the prefix keeps variables with longer names.
    std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("XDG_SESSION_ID="); });
    ShellProcess second(sandbox, environment);
    auto second_exit = second.wait();
    ASSERT_TRUE(second_exit.has_value()) << "the second start runs as a full instance";
    EXPECT_EQ(second_exit->status, 0) << second_exit->err;
    EXPECT_EQ(count(read_file(sandbox.log_file()), START_LINE), 1) << "one instance started";

    run("wmctrl -i -c " + windows[0]);
    auto exit = shell.wait();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->status, 0);
}

// Standard error gets the line, and a start from the desktop, which has none, a box: the process
// ends once it is answered.
TEST(ShellEndToEnd, ALogFolderThatCannotBeCreatedStopsTheStartWithABox) {
    Sandbox sandbox;
    auto blocker = sandbox.root() / "not-a-folder";
    std::ofstream(blocker) << "a file where the data folder should be";
    ShellProcess shell(sandbox, sandbox.environment({{"XDG_DATA_HOME", blocker.string()}}));

    std::vector<std::string> boxes;
    ASSERT_TRUE(eventually([&] { return !(boxes = windows_of(shell.pid(), "Merrowin")).empty(); }))
        << "no box";
    EXPECT_TRUE(is_running(shell.pid())) << "the box waits for its answer";
    run("wmctrl -i -c " + boxes[0]);
    auto exit = shell.wait();
    ASSERT_TRUE(exit.has_value());
    EXPECT_NE(exit->status, 0);
    EXPECT_TRUE(exit->err.starts_with("error while running Merrowin")) << exit->err;
    EXPECT_TRUE(exit->out.empty());
}

// Another program of the user's can put anything under the names of the shell's files: a FIFO no
// one writes would hold the start for ever (and with it the single-instance claim), a link to
// /dev/zero would read without end, and a link at the log would have another file appended to.
TEST(ShellEndToEnd, FilesPlantedUnderTheShellsNamesNeitherHoldNorRedirectIt) {
    namespace fs = std::filesystem;
    Sandbox sandbox;
    WebApp app;
    app.set_page("/", inspecting_page("first"));
    auto config_folder = sandbox.root() / "config" / std::string(config::APP_IDENTIFIER);
    fs::create_directories(config_folder);
    // Opening a FIFO for reading blocks until someone opens it for writing, and nobody does here.
    ASSERT_EQ(::mkfifo((config_folder / ".window-state.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", config_folder / "settings.json");
    auto other = sandbox.root() / "other.txt";
    std::ofstream(other) << "someone else's\n";
    // Sets the mode outright, so the later comparison doesn't depend on the umask the tests run
    // under.
    fs::permissions(other, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
    fs::create_directories(sandbox.log_file().parent_path());
    fs::create_symlink(other, sandbox.log_file());

    ShellProcess shell(sandbox, sandbox.environment());
    auto first = app.wait_report("first");
    ASSERT_TRUE(first.has_value()) << "the shell did not start";
    // The default width, as neither planted file holds a usable size or zoom.
    EXPECT_EQ((*first)["width"], 1280) << "no saved state";
    std::vector<std::string> windows;
    ASSERT_TRUE(eventually([&] { return !(windows = windows_of(shell.pid(), "Merrowin")).empty(); }));

    // symlink_status looks at the name itself. Following the link would find other.txt, also a
    // regular file, and pass although the link was still there.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(sandbox.log_file())))
        << "a fresh log in the link's place";
    EXPECT_EQ(count(read_file(sandbox.log_file()), START_LINE), 1);
    EXPECT_EQ(read_file(other), "someone else's\n");
    // Tightening the log's permissions through the link would change this file's mode even if
    // nothing was written to it, so the mode is compared as well as the content.
    EXPECT_EQ(
        fs::status(other).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    run("wmctrl -i -c " + windows[0]);
    auto exit = shell.wait();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->status, 0) << exit->err;
    // Checked after the shell has ended, when the window state has been saved; a FIFO still under
    // the name would fail here.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(config_folder / ".window-state.json")))
        << "the state is written in the FIFO's place";
}

}  // namespace
}  // namespace merrowin::e2e
