/*
 * Checks the shell's start and what a second start needs from it. `setup_shell` builds the main
 * window on the host, then logs a start line and starts the update task; a failed build ends it
 * before either. `focus_main_window` later finds that window by its label, and `handover_data`
 * joins a folder and arguments into one string. Results are read from the fake host's windows,
 * their recorded calls and the captured log.
 */
#include "lib/shell/setup.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "support/captured_log.h"
#include "support/fake_host.h"
#include "support/test_environment.h"

namespace merrowin::shell {
namespace {

using testing::CapturedLog;
using testing::FakeHost;

// An application whose update task is only counted, so no check runs in these tests.
App counting_app(FakeHost& host, int& update_starts) {
    // The callback holds a reference to the caller's counter, so the counter must outlive the
    // returned App.
    return App{.host = host, .downloads = {}, .start_updates = [&update_starts](platform::Host&) {
                   ++update_starts;
               }};
}

TEST(SetupShell, BuildsTheMainWindowOnTheWebAppLogsOneStartLineAndStartsTheUpdateTask) {
    // Set up before `setup_shell` runs, so that the start line is captured.
    CapturedLog log;
    FakeHost host;
    int update_starts = 0;
    App app = counting_app(host, update_starts);

    ASSERT_TRUE(setup_shell(app).has_value());
    EXPECT_EQ(update_starts, 1);

    ASSERT_EQ(host.windows.size(), 1u);
    const auto& main = host.windows[0]->builder;
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, config::app_config().frontend_dist)
        << "the web-app URL exactly, trailing slash included";
    EXPECT_EQ(main.title, "Merrowin");
    EXPECT_EQ(main.inner_size, (platform::Size{1280, 832}));
    EXPECT_EQ(main.min_inner_size, (platform::Size{900, 600}));
    EXPECT_TRUE(main.centered);
    EXPECT_FALSE(main.position.has_value());
    EXPECT_FALSE(main.file_drop);
    EXPECT_TRUE(host.spelling.has_value()) << "spell checking is on";
    EXPECT_TRUE(host.network_back) << "failure pages hear of the network coming back";
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{std::string("[merrowin_desktop][INFO] Merrowin 0.2.0 started on ") +
                                       test::PLATFORM_NAME});
}

TEST(SetupShell, AFailedBuildReturnsItsErrorAndLogsNothing) {
    CapturedLog log;
    FakeHost host;
    // Makes the window build inside `setup_shell` fail. The error text comes back unchanged, and
    // the zero count shows that no update task runs without a window.
    host.fail_next_build = true;
    int update_starts = 0;
    App app = counting_app(host, update_starts);

    auto result = setup_shell(app);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "the window could not be built");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(update_starts, 0);
}

TEST(FocusMainWindow, RestoresShowsAndFocusesInThatOrder) {
    FakeHost host;
    int update_starts = 0;
    App app = counting_app(host, update_starts);
    focus_main_window(host);  // no main window: nothing happens
    ASSERT_TRUE(setup_shell(app).has_value());

    focus_main_window(host);
    // The list is compared whole, so it also shows that the setup itself made none of these
    // recorded calls.
    EXPECT_EQ(host.windows[0]->calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
}

TEST(FocusMainWindow, IgnoresAPopupOnlyInstance) {
    FakeHost host;
    platform::WindowBuilder popup;
    // The popup is the only window here, so taking simply the first window, whatever its label,
    // would leave calls on it.
    popup.label = "popup-0";
    ASSERT_TRUE(host.build_window(popup).has_value());

    focus_main_window(host);
    EXPECT_TRUE(host.windows[0]->calls.empty());
}

TEST(HandOver, DataIsTheFolderThenEachArgumentAfterABar) {
    struct Case {
        std::string working_directory;
        std::vector<std::string> args;
        std::string data;
    };
    // A bar goes before each argument, even an empty one, so no argument is lost: `a`, an empty
    // one and `b` after `/tmp` give `/tmp|a||b`, and an empty last argument leaves a bar at the
    // end. Without arguments there is no bar.
    const Case cases[] = {
        {"/home/kari", {"/usr/bin/merrowin-desktop", "--x"}, "/home/kari|/usr/bin/merrowin-desktop|--x"},
        {"/tmp", {"/bin/app", "app://open?x=1&y=æøå", ""}, "/tmp|/bin/app|app://open?x=1&y=æøå|"},
        {"/tmp", {"a", "", "b"}, "/tmp|a||b"},
        {"", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(handover_data(c.working_directory, c.args), c.data) << c.data;
}

}  // namespace
}  // namespace merrowin::shell
