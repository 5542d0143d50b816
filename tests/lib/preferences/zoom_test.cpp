/*
 * Covers zoom steps, the settings file that stores the zoom, and the choice of spelling languages.
 * The window tests start the shell on a fake host, press shortcuts by calling a window's handler,
 * and read the zoom back from the windows and from disk. Each of them works in its own folder,
 * which is removed before and after. A restart is played by a second host and app that use the
 * same settings file.
 */
#include "lib/preferences/zoom.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "lib/preferences/settings.h"
#include "lib/preferences/spelling.h"
#include "lib/shell/setup.h"
#include "lib/shell/shell_window.h"
#include "support/fake_host.h"

namespace merrowin::shell {
namespace {

using testing::FakeHost;

TEST(Zoom, StepsUpAndDownAndStopsAtTheEnds) {
    struct Case {
        double current, in, out;
    };
    // From a value between steps, each direction goes to the nearest step on that side: 1.3 gives
    // 1.5 or 1.25. A value within rounding of a step counts as that step, so 1.2500001 goes down
    // to 1.1 and not to 1.25.
    const Case cases[] = {
        {1.0, 1.1, 0.9}, {0.9, 1.0, 0.8}, {1.25, 1.5, 1.1}, {0.5, 0.67, 0.5},
        {3.0, 3.0, 2.5}, {1.3, 1.5, 1.25},  // between steps
        {1.2500001, 1.5, 1.1},              // a saved value that was rounded
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(zoom_in(c.current), c.in) << c.current;
        EXPECT_DOUBLE_EQ(zoom_out(c.current), c.out) << c.current;
    }
}

TEST(Settings, ParsingKeepsTheDefaultForWhatIsNotAUsableZoom) {
    // 1.3 is kept although it is no step, and unknown keys are ignored. A string, a number out of
    // range, or text that is not a JSON object gives 1.0.
    const std::pair<const char*, double> cases[] = {
        {R"({"zoom":1.5})", 1.5}, {R"({"zoom":0.5,"later":true})", 0.5}, {R"({"zoom":1.3})", 1.3},
        {R"({"zoom":"1.5"})", 1.0}, {R"({"zoom":100})", 1.0}, {R"({"zoom":0})", 1.0}, {R"({"zoom":-2})", 1.0},
        {R"({})", 1.0}, {"[]", 1.0}, {"not json", 1.0}, {"", 1.0},
    };
    for (auto [text, zoom] : cases) EXPECT_DOUBLE_EQ(parse_settings(text).zoom, zoom) << text;
    EXPECT_EQ(settings_json(Settings{.zoom = 1.25}), R"({"zoom":1.25})");
}

class ZoomAcrossWindows : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep parallel runs apart. Ids get reused, so leftovers of an
        // earlier run are cleared first.
        folder = std::filesystem::temp_directory_path() /
                 ("merrowin-zoom-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    App app_with_settings(FakeHost& host) {
        // The "config" folder does not exist yet, so saving has to create it. Updates are replaced
        // by a function that does nothing.
        return App{.host = host,
                   .downloads = {},
                   .start_updates = [](platform::Host&) {},
                   .settings_file = folder / "config" / std::string(SETTINGS_FILE_NAME)};
    }

    std::filesystem::path folder;
};

TEST_F(ZoomAcrossWindows, KeysZoomEveryWindowAndTheZoomSurvivesARestart) {
    {
        // The inner scope destroys this host and app before the restart, so the second pair can
        // know the zoom from the file alone.
        FakeHost host;
        App app = app_with_settings(host);
        ASSERT_TRUE(setup_shell(app).has_value());
        EXPECT_DOUBLE_EQ(host.windows[0]->builder.zoom, 1.0);
        auto popup = host.build_window(build_shell_window(app, "popup-0", "about:blank"));
        ASSERT_TRUE(popup.has_value());
        auto& main = *host.windows[0];

        main.builder.on_shortcut(main, platform::Shortcut::ZoomIn);
        main.builder.on_shortcut(main, platform::Shortcut::ZoomIn);
        // Two steps up from 1.0: first 1.1, then 1.25.
        EXPECT_DOUBLE_EQ(host.windows[0]->zoom, 1.25);
        EXPECT_DOUBLE_EQ(host.windows[1]->zoom, 1.25) << "every shell window";
        host.windows[1]->open = false;
        main.builder.on_shortcut(main, platform::Shortcut::ZoomOut);
        EXPECT_DOUBLE_EQ(host.windows[0]->zoom, 1.1);
        EXPECT_DOUBLE_EQ(host.windows[1]->zoom, 1.25) << "a closed window is left alone";

        main.builder.on_shortcut(main, platform::Shortcut::Print);
        EXPECT_EQ(main.calls.back(), "print");
    }
    FakeHost host;
    App app = app_with_settings(host);
    ASSERT_TRUE(setup_shell(app).has_value());
    EXPECT_DOUBLE_EQ(host.windows[0]->builder.zoom, 1.1) << "read back at the next start";
    auto& main = *host.windows[0];
    main.builder.on_shortcut(main, platform::Shortcut::ZoomReset);
    EXPECT_DOUBLE_EQ(main.zoom, 1.0);
    EXPECT_DOUBLE_EQ(load_settings(app.settings_file).zoom, 1.0);
}

TEST_F(ZoomAcrossWindows, AFolderThatCannotBeWrittenKeepsTheZoomForThisRun) {
    std::filesystem::create_directories(folder);
    // A plain file named "config" blocks the creation of the folder, so the save fails while the
    // window must still zoom.
    std::ofstream(folder / "config") << "a file where the folder should be";
    FakeHost host;
    App app = app_with_settings(host);
    ASSERT_TRUE(setup_shell(app).has_value());
    auto& main = *host.windows[0];
    main.builder.on_shortcut(main, platform::Shortcut::ZoomIn);
    EXPECT_DOUBLE_EQ(main.zoom, 1.1);
}

TEST(SpellingLanguages, FromThePreferredLanguagesInOrder) {
    // The lists hold NUL-separated names with one more NUL at the end, so each length is given
    // explicitly; otherwise the string would stop at the first NUL. Bare "no" and "en" gain a
    // region, "sr-Latn-RS" loses its script part, and "NB-no" and "nb" merge into one entry. Names
    // that are too short or not ASCII are dropped, and an empty result becomes en_US.
    const std::pair<std::u16string, std::vector<std::string>> cases[] = {
        {std::u16string(u"nb-NO\0en-GB\0\0", 13), {"nb_NO", "en_GB"}},
        {std::u16string(u"no\0nn\0en\0\0", 10), {"nb_NO", "nn_NO", "en_US"}},
        {std::u16string(u"NB-no\0nb\0\0", 9), {"nb_NO"}},
        {std::u16string(u"sr-Latn-RS\0de\0\0", 14), {"sr_RS", "de"}},
        {std::u16string(u"es-419\0\0", 8), {"es_419"}},
        {std::u16string(u"\0", 1), {"en_US"}},
        {std::u16string(u"x\0n\u00f8\0\0", 6), {"en_US"}},
    };
    for (const auto& [list, expected] : cases) EXPECT_EQ(spelling_languages(list), expected);
    EXPECT_EQ(spelling_languages(std::unexpected(std::string("no query"))), std::vector<std::string>{"en_US"});
}

}  // namespace
}  // namespace merrowin::shell
