/*
 * Pins the exact text of the scripts that shell windows run and checks that a main window and a
 * popup are equipped alike. The desktop info is JSON embedded in the bootstrap script, so both are
 * compared against one constant.
 */
#include "lib/shell/shell_window.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "support/fake_host.h"
#include "support/test_environment.h"

namespace merrowin::shell {
namespace {

// Only the platform name varies; a new version or feature has to be entered here as well.
const std::string DESKTOP_INFO = std::string(R"({"features":["session"],"platform":")") +
                                 test::PLATFORM_NAME + R"(","shell":"native","version":"0.2.0"})";

TEST(ShellWindow, DesktopInfoIsCompactWithMembersInNameOrder) {
    EXPECT_EQ(desktop_info(), DESKTOP_INFO);
}

TEST(ShellWindow, ScriptsAreExactly) {
    // The `in` test matters when the script runs twice in one window: `defineProperty` makes a
    // property that cannot be redefined, so a second definition with a new object would throw.
    EXPECT_EQ(
        bootstrap_script(),
        "if (!('__MERROWIN_DESKTOP__' in window)) { Object.defineProperty(window, '__MERROWIN_DESKTOP__', "
        "{ value: Object.freeze(" +
            DESKTOP_INFO + ") }); }");
    EXPECT_EQ(close_script(), "window.close = () => { window.location.href = 'merrowin-shell://close'; };");
}

TEST(ShellWindow, EveryWindowGetsTheSameEquipment) {
    testing::FakeHost host;
    App app{.host = host, .downloads = {}};
    auto main = build_shell_window(app, "main", "https://app.merrowin.no/");
    auto popup = build_shell_window(app, "popup-3", "about:blank");

    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "https://app.merrowin.no/");
    EXPECT_EQ(popup.label, "popup-3");
    EXPECT_EQ(popup.url, "about:blank");
    // The order counts too: the bootstrap script comes before the close script.
    EXPECT_EQ(main.init_scripts, (std::vector<std::string>{bootstrap_script(), close_script()}));
    EXPECT_EQ(popup.init_scripts, main.init_scripts);
    EXPECT_FALSE(main.file_drop);
    EXPECT_FALSE(popup.file_drop);
    for (const auto* builder : {&main, &popup}) {
        EXPECT_EQ(builder->developer_tools, config::DEVELOPMENT_BUILD)
            << "the inspector in development builds only";
        EXPECT_TRUE(builder->on_load_failed && builder->on_page_loaded && builder->on_web_process_ended &&
                    builder->on_shortcut);
    }
}

}  // namespace
}  // namespace merrowin::shell
