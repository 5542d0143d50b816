/*
 * Checks how a window's size, position and flags are kept in a JSON file and given back at the
 * next start. `WindowState` reads the file into a cache when constructed, `window_ready` applies
 * the cached record to the main window and then follows its events, and `save` refreshes the cache
 * from open windows and writes it out. `Restored` runs the first two steps for one window, after
 * which tests compare the fake window's recorded calls with the cache. A test's file must
 * therefore be written before the state is constructed.
 */
#include "lib/window_state/window_state.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "lib/shell/setup.h"
#include "support/fake_host.h"
#include "support/test_environment.h"

namespace merrowin::shell {
namespace {

namespace fs = std::filesystem;
using platform::Monitor;
using testing::FakeHost;
using testing::FakeWindow;

// A private folder for one test's state file.
class StateFolder {
public:
    // The `app` folder is not created here, which lets a test show that saving creates it.
    [[nodiscard]] fs::path file() const { return root_.path() / "app" / ".window-state.json"; }
    void write(const std::string& text) const {
        // An output stream creates a file but not its folder, so the folder has to come first.
        fs::create_directories(file().parent_path());
        // The unnamed stream closes at the end of this statement, so the text is on disk before a
        // reader opens the file. Binary mode keeps line ends and odd bytes as given.
        std::ofstream(file(), std::ios::binary) << text;
    }
    // A file that does not exist reads as an empty string.
    [[nodiscard]] std::string read() const {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    test::TempDir root_;
};

// The current and previous positions differ, so a wrong choice between the two pairs shows up in a
// comparison.
const WindowRecord SAVED{.width = 1000, .height = 700, .x = 100, .y = 50, .prev_x = 90, .prev_y = 40};

// The cast relies on the fake host building `FakeWindow` objects. The result is used without a
// check, so the build must succeed.
std::shared_ptr<FakeWindow> build(FakeHost& host, const std::string& label) {
    platform::WindowBuilder builder;
    builder.label = label;
    return std::static_pointer_cast<FakeWindow>(*host.build_window(std::move(builder)));
}

// A facility whose cache holds `record` for "main".
struct Restored {
    // Members are destroyed from the bottom up, so the folder and the host outlive the state and
    // the window that use them.
    StateFolder folder;
    FakeHost host;
    std::unique_ptr<WindowState> state;
    std::shared_ptr<FakeWindow> window;

    // Without a record no file is written and the cache starts empty. `prepare` runs between
    // building the window and `window_ready`, so it can set monitors, watchers or a failing call
    // that the restore will then meet.
    explicit Restored(std::optional<WindowRecord> record, std::function<void(FakeWindow&)> prepare = {}) {
        if (record) folder.write(serialize_window_states({{"main", *record}}));
        state = std::make_unique<WindowState>(folder.file());
        window = build(host, "main");
        if (prepare) prepare(*window);
        state->window_ready(*window);
    }
    // `at` throws when nothing is stored for "main", so using this also demands that a record
    // exists.
    [[nodiscard]] WindowRecord main() const { return state->cache().at("main"); }
};

TEST(WindowStateFile, IsPrettyPrintedWithTheMembersInTheRecordsOrder) {
    WindowStates states{{"main",
                         {.width = 1280,
                          .height = 832,
                          .x = -5,
                          .y = 7,
                          .prev_x = 1,
                          .prev_y = 2,
                          .maximized = true,
                          .visible = true,
                          .decorated = false,
                          .fullscreen = false}}};
    std::string text = serialize_window_states(states);
    EXPECT_EQ(text, R"({
  "main": {
    "width": 1280,
    "height": 832,
    "x": -5,
    "y": 7,
    "prev_x": 1,
    "prev_y": 2,
    "maximized": true,
    "visible": true,
    "decorated": false,
    "fullscreen": false
  }
})");
    // Reading the text back gives an equal record, so writer and reader agree on names and types.
    EXPECT_EQ(parse_window_states(text), states);
    EXPECT_EQ(serialize_window_states({}), "{}");
}

TEST(WindowStateFile, ReadsTheLimitsOfEachNumberAndIgnoresUnknownMembers) {
    // Sizes are unsigned and positions signed, both of 32 bits: 4294967295 is the largest size,
    // and -2147483648 and 2147483647 are the ends for a position. One step beyond each is refused
    // in the next test.
    auto states = parse_window_states(R"({"main": {"width": 4294967295, "height": 0, "x": -2147483648,
        "y": 2147483647, "prev_x": 0, "prev_y": -1, "maximized": false, "visible": false, "decorated": true,
        "fullscreen": true, "extra": [1]}, "popup-1": {"width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5,
        "prev_y": 6, "maximized": true, "visible": true, "decorated": true, "fullscreen": false}})");
    ASSERT_TRUE(states.has_value());
    EXPECT_EQ(states->at("main"), (WindowRecord{.width = 4294967295u,
                                                .height = 0,
                                                .x = -2147483648,
                                                .y = 2147483647,
                                                .prev_x = 0,
                                                .prev_y = -1,
                                                .maximized = false,
                                                .visible = false,
                                                .decorated = true,
                                                .fullscreen = true}));
    // The parser keeps popup records too; leaving popups out is decided later, in `window_ready`.
    EXPECT_EQ(states->size(), 2u);
    EXPECT_EQ(parse_window_states("{}"), WindowStates{});
}

TEST(WindowStateFile, AnythingButTenMembersOfTheRightTypesAndRangesIsUnparsable) {
    // The last member is held back in `tail`, so `good` alone serves as the record with one member
    // missing.
    const std::string good = R"("width": 10, "height": 20, "x": 1, "y": 2, "prev_x": 3, "prev_y": 4,
        "maximized": false, "visible": true, "decorated": true)";
    const std::string tail = R"(, "fullscreen": false)";
    // Replaces the first match, which must exist, since `replace` throws when `find` comes back
    // empty-handed. The opening quotation mark in the search text matters: `"x"` does not match
    // inside `"prev_x"`.
    auto with = [&](const std::string& replaced, const std::string& by) {
        std::string members = good + tail;
        members.replace(members.find(replaced), replaced.size(), by);
        return R"({"main": {)" + members + "}}";
    };
    // Replacing a member with itself leaves a valid record, which shows that the failures below
    // come from the changed part and not from the way the text is put together.
    ASSERT_TRUE(parse_window_states(with("\"width\": 10", "\"width\": 10")).has_value());
    // Types are checked as written, not by value: 20.0 is a whole number but is written as a
    // fraction, so it is refused like 20.5. 18446744073709551616 is one more than an unsigned
    // 64-bit integer can hold. A single bad member makes the whole file unparsable.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"width below 0", with("\"width\": 10", "\"width\": -1")},
        {"width past 32 bits", with("\"width\": 10", "\"width\": 4294967296")},
        {"x past 32 bits", with("\"x\": 1", "\"x\": 2147483648")},
        {"y below 32 bits", with("\"y\": 2", "\"y\": -2147483649")},
        {"beyond 64 bits", with("\"prev_x\": 3", "\"prev_x\": 18446744073709551616")},
        {"a fraction", with("\"height\": 20", "\"height\": 20.5")},
        {"a whole number written as a fraction", with("\"height\": 20", "\"height\": 20.0")},
        {"a number as text", with("\"width\": 10", "\"width\": \"10\"")},
        {"a flag as a number", with("\"maximized\": false", "\"maximized\": 0")},
        {"a flag as null", with("\"visible\": true", "\"visible\": null")},
        {"a missing member", R"({"main": {)" + good + "}}"},
        {"a record that is not an object", R"({"main": [10, 20]})"},
        {"a file that is not an object", R"([{"main": {}}])"},
        {"not JSON", "width=10"},
        {"cut short", with("\"width\": 10", "\"width\": 10").substr(0, 40)},
        {"empty", ""},
        {"text after the object", with("\"width\": 10", "\"width\": 10") + "x"},
    };
    for (const auto& [name, text] : cases) EXPECT_FALSE(parse_window_states(text).has_value()) << name;
}

TEST(WindowState, AFileThatIsMissingOrDoesNotParseGivesAnEmptyCache) {
    StateFolder folder;
    EXPECT_TRUE(WindowState(folder.file()).cache().empty()) << "missing";
    // These are an empty file, a truncated one, valid JSON with a size out of range, and bytes
    // that are not UTF-8. None may throw from the constructor; the cache is just empty.
    for (std::string text : {"", "{", R"({"main": {"width": -1}})", "\xff\xfe"}) {
        folder.write(text);
        EXPECT_TRUE(WindowState(folder.file()).cache().empty()) << text;
    }
    folder.write(serialize_window_states({{"main", SAVED}}));
    EXPECT_EQ(WindowState(folder.file()).cache(), (WindowStates{{"main", SAVED}}));
}

TEST(WindowState, ASavedRecordIsAppliedInOrderAndTheRestoresOwnMovesAreNotRecorded) {
    Restored restored(WindowRecord{
        .width = 1000, .height = 700, .x = 100, .y = 50, .prev_x = 90, .prev_y = 40, .decorated = false});
    const auto& window = *restored.window;
    // Showing and focusing come last, so the window is already in place when it appears.
    // `maximize` is absent because the record is not maximised, while `set_fullscreen` is called
    // even for a record that is not full screen.
    EXPECT_EQ(window.calls,
              (std::vector<std::string>{"set_decorated", "move_frame", "set_physical_inner_size",
                                        "set_fullscreen", "show", "set_focus"}));
    EXPECT_FALSE(window.decorated);
    EXPECT_EQ(window.frame, (platform::PhysicalPosition{100, 50}));
    EXPECT_EQ(window.physical_size, (platform::PhysicalSize{1000, 700}));
    // A recorded move copies the old position into `prev_x` and `prev_y`, so recording the
    // restore's own move would have turned 90 into 100.
    EXPECT_EQ(restored.main().prev_x, 90) << "the restore's move is not recorded";
    EXPECT_EQ(restored.main(), (WindowRecord{.width = 1000,
                                             .height = 700,
                                             .x = 100,
                                             .y = 50,
                                             .prev_x = 90,
                                             .prev_y = 40,
                                             .decorated = false}));
}

TEST(WindowState, ASavedPositionIsUsedOnlyWhenACornerLiesOnAMonitor) {
    // Each monitor is an origin and a size, and its right and bottom edges lie outside it: this
    // one covers x from 0 to 1919 and y from 0 to 1079.
    const Monitor left{{0, 0}, {1920, 1080}};
    const Monitor right{{1920, 0}, {1280, 1024}};
    const Monitor above_left{{-1280, -1024}, {1280, 1024}};
    struct Case {
        const char* name;
        std::vector<Monitor> monitors;
        std::int32_t x, y;
        bool moved;
    };
    // The window is 1000 by 700, so at -1000, -700 its bottom-right corner is 0, 0 and lies on the
    // monitor, while at x -1001 that corner has x -1 and misses it. Likewise a left edge at 1919
    // is on the monitor and one at 1920 is not. The two monitors side by side end at 1920 + 1280 =
    // 3200.
    const std::vector<Case> cases = {
        {"inside", {left}, 100, 50, true},
        {"bottom-right corner on the monitor's top-left edge", {left}, -1000, -700, true},
        {"top-left corner one pixel left of the right edge", {left}, 1919, 1079, true},
        {"top-left corner on the right edge", {left}, 1920, 0, false},
        {"top-left corner on the bottom edge", {left}, 0, 1080, false},
        {"bottom-right corner one pixel before the left edge", {left}, -1001, 10, false},
        {"on the second of two monitors side by side", {left, right}, 2500, 100, true},
        {"beyond both monitors", {left, right}, 3200, 0, false},
        {"a monitor left of and above the origin", {left, above_left}, -1200, -900, true},
        {"no monitor at all", {}, 100, 50, false},
    };
    for (const auto& test : cases) {
        WindowRecord record = SAVED;
        record.x = test.x;
        record.y = test.y;
        // The monitors have to be in place before the restore asks for them, hence the `prepare`
        // step.
        Restored restored(record, [&](FakeWindow& window) { window.monitor_list = test.monitors; });
        const auto& window = *restored.window;
        bool moved = std::ranges::find(window.calls, "move_frame") != window.calls.end();
        EXPECT_EQ(moved, test.moved) << test.name;
        // A refused position leaves the window where the fake host created it, at 320, 124. Only
        // the move is skipped; the saved size is still applied.
        EXPECT_EQ(window.frame, (test.moved ? platform::PhysicalPosition{test.x, test.y}
                                            : platform::PhysicalPosition{320, 124}))
            << test.name << ": otherwise the created placement stays";
        EXPECT_EQ(window.physical_size, (platform::PhysicalSize{1000, 700}))
            << test.name << ": the size applies";
    }
}

TEST(WindowState, AMaximisedRecordMovesToWhereTheWindowWasBeforeAndMaximises) {
    // In a maximised record `x` and `y` are the maximised place, here 0, 0, and `prev_x` and
    // `prev_y` the place before it. Restoring to 300, 200 first gives the window somewhere to
    // return to when it is no longer maximised.
    WindowRecord record{
        .width = 1000, .height = 700, .x = 0, .y = 0, .prev_x = 300, .prev_y = 200, .maximized = true};
    Restored restored(record, [](FakeWindow& window) {
        window.watch_events([](platform::Window& window, const platform::WindowEvent& event) {
            // Only moves made before the window is maximised are checked, because maximising moves
            // the window as well.
            if (const auto* moved = std::get_if<platform::WindowMoved>(&event);
                moved && !*window.is_maximized()) {
                EXPECT_EQ(moved->position, (platform::PhysicalPosition{300, 200}))
                    << "moved before maximising";
            }
        });
    });
    EXPECT_EQ(restored.window->calls,
              (std::vector<std::string>{"set_decorated", "move_frame", "set_physical_inner_size", "maximize",
                                        "set_fullscreen", "show", "set_focus"}));
    EXPECT_TRUE(restored.window->maximized);
    // Had the moves been recorded, 0, 0 would have replaced the previous position and the place to
    // return to would be lost.
    EXPECT_EQ(restored.main(), record) << "nothing the restore did is recorded";
}

TEST(WindowState, AHiddenRecordDoesNotHideTheWindowAndAFullScreenOneIsFullScreen) {
    WindowRecord record = SAVED;
    record.visible = false;
    record.fullscreen = true;
    Restored restored(record);
    // A record with `visible` false only leaves out `show` and `set_focus`; there is no call that
    // hides the window, so a window created visible stays so.
    EXPECT_EQ(restored.window->calls,
              (std::vector<std::string>{"set_decorated", "move_frame", "set_physical_inner_size",
                                        "set_fullscreen"}));
    EXPECT_TRUE(restored.window->visible);
    EXPECT_TRUE(restored.window->fullscreen);
}

TEST(WindowState, WithoutASavedRecordTheWindowsOwnStateIsStoredThenShownAndFocused) {
    // A record with nothing but default values is treated like no record at all, so both inputs
    // must give the same result.
    for (std::optional<WindowRecord> saved : {std::optional<WindowRecord>{}, std::optional(WindowRecord{})}) {
        Restored restored(saved, [](FakeWindow& window) {
            // Values unlike the defaults show that the stored record is read from the window
            // itself.
            window.frame = {-20, 30};
            window.decorated = false;
        });
        // Nothing is applied to the window, since its own state is what gets stored.
        EXPECT_EQ(restored.window->calls, (std::vector<std::string>{"show", "set_focus"}));
        EXPECT_EQ(restored.main(),
                  (WindowRecord{.width = 1280, .height = 832, .x = -20, .y = 30, .decorated = false}));
    }
}

TEST(WindowState, ARestoreThatFailsEndsAtThatStep) {
    struct Case {
        const char* failing;
        std::optional<WindowRecord> saved;
        std::vector<std::string> calls;
        WindowRecord cached;
    };
    // `failing` names the one window call that returns an error. A failing setter still appears in
    // the list, as the last entry; queries such as `monitors` are not listed, so that row ends
    // after `set_decorated`. A saved record stays in the cache unchanged, so a failed restore does
    // not lose it.
    const std::vector<Case> cases = {
        {"set_decorated", SAVED, {"set_decorated"}, SAVED},
        {"monitors", SAVED, {"set_decorated"}, SAVED},
        {"move_frame", SAVED, {"set_decorated", "move_frame"}, SAVED},
        {"maximize",
         WindowRecord{.width = 10, .height = 10, .maximized = true},
         {"set_decorated", "move_frame", "set_physical_inner_size", "maximize"},
         WindowRecord{.width = 10, .height = 10, .maximized = true}},
        {"show",
         SAVED,
         {"set_decorated", "move_frame", "set_physical_inner_size", "set_fullscreen", "show"},
         SAVED},
        // Before a record could be stored: the empty record takes its place.
        {"physical_inner_size", std::nullopt, {}, WindowRecord{}},
        {"is_fullscreen", std::nullopt, {}, WindowRecord{}},
    };
    for (const auto& test : cases) {
        Restored restored(test.saved, [&](FakeWindow& window) { window.failing = test.failing; });
        EXPECT_EQ(restored.window->calls, test.calls) << test.failing;
        EXPECT_EQ(restored.main(), test.cached) << test.failing;
        // One handler is attached even after a failure, so later moves, resizes and close requests
        // still reach the cache.
        EXPECT_EQ(restored.window->handlers.size(), 1u) << test.failing << ": its events are still followed";
    }
}

TEST(WindowState, MovesAndResizesAreRecordedUnlessTheWindowIsMinimisedOrMaximised) {
    struct Case {
        const char* name;
        bool minimized, maximized;
        bool move_recorded, resize_recorded;
    };
    // A minimised window records nothing. A maximised one records its move, which saves the former
    // position as the previous one, but not its size, so the size from before maximising survives.
    const std::vector<Case> cases = {
        {"normal", false, false, true, true},
        {"minimised", true, false, false, false},
        {"maximised", false, true, true, false},
    };
    for (const auto& test : cases) {
        Restored restored(SAVED);
        auto& window = *restored.window;
        // The flags are set directly and only after the restore, so they raise no events and
        // affect just the move and resize below.
        window.minimized = test.minimized;
        window.maximized = test.maximized;
        window.move_to({400, 300});
        window.resize_to({1100, 750});
        WindowRecord expected = SAVED;
        if (test.move_recorded) {
            // The old position becomes the previous one: 100, 50 replaces 90, 40 when the window
            // goes to 400, 300.
            expected.prev_x = SAVED.x;
            expected.prev_y = SAVED.y;
            expected.x = 400;
            expected.y = 300;
        }
        if (test.resize_recorded) {
            expected.width = 1100;
            expected.height = 750;
        }
        EXPECT_EQ(restored.main(), expected) << test.name;
    }
}

TEST(WindowState, ACloseRequestKeepsTheSizeAndPositionFromBeforeAMaximiseOrMinimise) {
    struct Case {
        const char* name;
        bool minimized, maximized;
        platform::PhysicalSize size;
        WindowRecord expected;
    };
    // The expected values follow the record's member order: size, position, previous position,
    // then maximised, visible, decorated and full screen. In the maximised row the move to 500,
    // 400 is recorded first; maximising then records 0, 0 and pushes 500, 400 into the previous
    // position, while 1000 by 700 stays. A size with one zero is refused as a pair, so its 800 is
    // not taken either.
    const std::vector<Case> cases = {
        {"normal",
         false,
         false,
         {1200, 800},
         {1200, 800, 500, 400, SAVED.x, SAVED.y, false, true, true, true}},
        {"a zero size is not taken",
         false,
         false,
         {0, 800},
         {1000, 700, 500, 400, SAVED.x, SAVED.y, false, true, true, true}},
        {"maximised", false, true, {1920, 1080}, {1000, 700, 0, 0, 500, 400, true, true, true, true}},
        {"minimised",
         true,
         false,
         {1200, 800},
         {1000, 700, 500, 400, SAVED.x, SAVED.y, false, true, true, true}},
    };
    for (const auto& test : cases) {
        Restored restored(SAVED);
        auto& window = *restored.window;
        window.move_to({500, 400});
        // The call is used instead of the bare flag because the row needs the move that maximising
        // causes.
        if (test.maximized) window.maximize();
        window.minimized = test.minimized;
        // Assigned without an event, so a new size in the record can only have been read when the
        // close was requested.
        window.physical_size = test.size;
        if (test.minimized) window.frame = {-32000, -32000};  // where Win32 keeps a minimised window
        // Set late and without an event as well; finding it in each expected record shows that the
        // flags are read afresh, even for a minimised window.
        window.fullscreen = true;
        window.emit(platform::WindowCloseRequested{});
        EXPECT_EQ(restored.main(), test.expected) << test.name;
    }
}

TEST(WindowState, PopupsNeverTakePart) {
    StateFolder folder;
    // The file does hold a popup record, so the popup is left alone because of its label and not
    // for want of saved data.
    folder.write(serialize_window_states({{"main", SAVED}, {"popup-1", SAVED}}));
    WindowState state(folder.file());
    FakeHost host;
    auto popup = build(host, "popup-1");
    state.window_ready(*popup);
    popup->move_to({1, 2});
    EXPECT_TRUE(popup->calls.empty()) << "not restored";
    EXPECT_TRUE(popup->handlers.empty()) << "not followed";
    // The record stays in the cache as it was read, untouched by the move.
    EXPECT_EQ(state.cache().at("popup-1"), SAVED);
}

TEST(WindowState, TheExitUpdatesOpenWindowsAndWritesTheWholeCacheOnce) {
    Restored restored(SAVED);
    // The frame changes without an event, so only a query made by `save` can find the new
    // position.
    restored.window->frame = {10, 20};
    restored.state->save(restored.host);
    auto written = parse_window_states(restored.folder.read());
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->at("main").x, 10) << "updated from the window that still exists";
    EXPECT_EQ(written->at("main").width, SAVED.width);
    EXPECT_EQ(written->size(), 1u);

    // Closed windows keep what their close request recorded.
    restored.window->request_close();
    restored.window->frame = {99, 99};
    restored.state->save(restored.host);
    EXPECT_EQ(parse_window_states(restored.folder.read())->at("main").x, 10);
}

TEST(WindowState, AWindowQueryThatFailsAtExitLeavesTheFileAsItWas) {
    Restored restored(SAVED);
    std::string before = restored.folder.read();
    restored.window->frame = {10, 20};
    // Set after the restore has succeeded, so that only the queries made by `save` fail.
    restored.window->failing = "is_decorated";
    restored.state->save(restored.host);
    // The whole text is compared: one failed query stops the write altogether, and the new
    // position 10, 20 does not reach the file.
    EXPECT_EQ(restored.folder.read(), before);
}

TEST(WindowState, TheExitCreatesTheFolderAndReplacesACorruptFile) {
    StateFolder folder;
    FakeHost host;
    {
        WindowState state(folder.file());
        // With no window and no file the cache is empty, yet the file is still written.
        state.save(host);
    }
    EXPECT_EQ(folder.read(), "{}") << "the folder is created";
    // The corrupt text gives an empty cache, so `window_ready` stores the new window's own state
    // and `save` then replaces the file with it.
    folder.write("not json");
    WindowState state(folder.file());
    auto window = build(host, "main");
    state.window_ready(*window);
    state.save(host);
    EXPECT_EQ(parse_window_states(folder.read()),
              (WindowStates{{"main", {.width = 1280, .height = 832, .x = 320, .y = 124}}}));
    // Listing the folder shows that whatever the save used on its way, just the state file
    // remains.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.file().parent_path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{".window-state.json"}) << "no temporary file stays behind";
}

TEST(WindowState, SetupShellRestoresTheMainWindowItBuilds) {
    StateFolder folder;
    folder.write(serialize_window_states({{"main", SAVED}}));
    WindowState state(folder.file());
    FakeHost host;
    // The empty update callback keeps an update task from starting. `window_state` is a pointer to
    // the state above, and it is through this that `setup_shell` hands the new window over for
    // restoring.
    App app{.host = host, .downloads = {}, .start_updates = [](platform::Host&) {}, .window_state = &state};
    ASSERT_TRUE(setup_shell(app).has_value());
    // These are the saved values and not the defaults of a new window, so the restore ran within
    // `setup_shell` without a separate call to `window_ready`.
    EXPECT_EQ(host.windows.at(0)->frame, (platform::PhysicalPosition{SAVED.x, SAVED.y}));
    EXPECT_EQ(host.windows.at(0)->physical_size, (platform::PhysicalSize{SAVED.width, SAVED.height}));
}

}  // namespace
}  // namespace merrowin::shell
