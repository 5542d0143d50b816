// The main window's saved state, with the real shell in a real X server under openbox: where the
// window is as X reports it, and what the file says.
#include <signal.h>

#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "config/config.h"
#include "harness.h"

namespace merrowin::e2e {
namespace {

// Position and size are measured on different rectangles, the frame and the client area inside it,
// and the tests compare both with the saved file.
struct Geometry {
    int x = 0, y = 0;           // the frame's top-left corner
    int width = 0, height = 0;  // the inner size
    friend bool operator==(const Geometry&, const Geometry&) = default;
    // Lets a failed check print a readable value, such as 1280x832+320+124.
    friend std::ostream& operator<<(std::ostream& out, const Geometry& g) {
        return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
    }
};

// The numbers in `text` in order, wherever they stand.
std::vector<int> numbers_in(const std::string& text) {
    std::vector<int> found;
    for (std::size_t at = 0; at < text.size();) {
        // The cast is needed because std::isdigit is undefined for negative values, which a plain
        // char can have.
        if (std::isdigit(static_cast<unsigned char>(text[at])) ||
            (text[at] == '-' && at + 1 < text.size() &&
             std::isdigit(static_cast<unsigned char>(text[at + 1])))) {
            std::size_t used = 0;
            found.push_back(std::stoi(text.substr(at), &used));
            // std::stoi reports how many characters it read, sign included, so the search goes on
            // behind the number.
            at += used;
        } else {
            ++at;
        }
    }
    return found;
}

// xwininfo's absolute corner is the client's; its relative corner is the client's place inside the
// frame openbox put around it. (xdotool's own geometry counts the frame twice.)
std::optional<Geometry> geometry_of(const std::string& window) {
    // xwininfo prints the absolute x and y, the relative x and y, then width and height, and the
    // indexes below rely on that order. A client at 321, 144 that sits 1, 20 inside its frame
    // gives a frame corner of 320, 124.
    auto numbers =
        numbers_in(run("xwininfo -id " + window +
                       " 2>/dev/null | grep -E 'Absolute upper-left|Relative upper-left|Width:|Height:'"));
    // A window that is gone leaves no lines, which gives nullopt instead of a made-up geometry.
    if (numbers.size() != 6) return std::nullopt;
    return Geometry{numbers[0] - numbers[2], numbers[1] - numbers[3], numbers[4], numbers[5]};
}

// Looks only at the vertical flag, which is enough here because the tests add and remove both
// directions together.
bool is_maximised(const std::string& window) {
    return run("xprop -id " + window + " _NET_WM_STATE 2>/dev/null").find("_NET_WM_STATE_MAXIMIZED_VERT") !=
           std::string::npos;
}

// Some tests write this file before the shell starts, so the path is worked out here and not asked
// of the shell.
std::filesystem::path state_file(const Sandbox& sandbox) {
    return sandbox.root() / "config" / std::string(config::APP_IDENTIFIER) / ".window-state.json";
}

nlohmann::json saved_state(const Sandbox& sandbox) {
    // With exceptions off, text that isn't JSON gives a discarded value, for which is_object() is
    // false, so the test can fail with a message.
    return nlohmann::json::parse(read_file(state_file(sandbox)), nullptr, false);
}

// One run of the shell with its main window on the screen.
class Shell {
public:
    // Waits first for the page's report and then for the window; without the report the window is
    // not looked for. An ASSERT can't be used in a constructor, so the outcome goes into ready_,
    // and a test has to check ready() before it uses the window.
    Shell(const Sandbox& sandbox, WebApp& app) : process_(sandbox, sandbox.environment()) {
        // A popup is titled "Merrowin" too until its page names it, so the main window is the one
        // window with that title: while a fresh popup shares it, which one is which is unknown.
        ready_ = app.wait_report("ready").has_value() && eventually([&] {
                     auto found = windows_of(process_.pid(), "Merrowin");
                     if (found.size() != 1) return false;
                     main_ = found.front();
                     // A window can be listed before its geometry can be read, so it counts only
                     // when both work.
                     return geometry_of(main_).has_value();
                 });
    }
    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] const std::string& main() const { return main_; }
    [[nodiscard]] std::optional<Geometry> geometry() const { return geometry_of(main_); }
    // Waits until the main window's geometry holds still and meets `wanted`.
    bool settles_at(const std::function<bool(const Geometry&)>& wanted) const {
        return eventually([&] {
            auto now = geometry();
            // The first reading that meets `wanted` ends the wait, and a reading that fails counts
            // as not there yet.
            return now && wanted(*now);
        });
    }
    // Closes the main window as the user does and waits for a normal end.
    bool close() {
        // wmctrl asks the window to close and doesn't kill the process, so the shell can save its
        // state on the way out. The -i option says that the window is given by id.
        run("wmctrl -i -c " + main_);
        auto exit = process_.wait();
        return exit && exit->status == 0;
    }
    [[nodiscard]] pid_t pid() const { return process_.pid(); }

private:
    // Declared first, so the process is already started when the constructor's body looks for its
    // window.
    ShellProcess process_;
    std::string main_;
    bool ready_ = false;
};

std::string ready_page() {
    // Sends the "ready" report that the Shell constructor waits for, so each main page in these
    // tests has to send it.
    return test_page("ready", "window.addEventListener('load', () => report('ready'));");
}

void move_and_resize(const Shell& shell, int x, int y, int width, int height) {
    // xdotool places the client; openbox keeps the frame's top-left where the client was asked.
    run("xdotool windowsize --sync " + shell.main() + " " + std::to_string(width) + " " +
        std::to_string(height));
    // The move comes after the resize, so the position is set on a window of the final size. The
    // window manager has the last word on both, so callers wait with settles_at() and read the
    // geometry back.
    run("xdotool windowmove --sync " + shell.main() + " " + std::to_string(x) + " " + std::to_string(y));
}

TEST(WindowStateEndToEnd, TheMainWindowComesBackWhereItWasClosed) {
    Sandbox sandbox;
    WebApp app;
    app.set_page("/", ready_page());

    Geometry first;
    {
        // The inner block is one run of the shell: it ends before the file is read and before the
        // next run starts on the same sandbox.
        Shell shell(sandbox, app);
        ASSERT_TRUE(shell.ready());
        ASSERT_TRUE(shell.settles_at([&](const Geometry& g) { return g.width == 1280 && g.height == 832; }));
        first = *shell.geometry();
        // The frame should be at (1920 - 1280) / 2 = 320 and (1080 - 832) / 2 = 124.
        EXPECT_EQ(first.x, (1920 - 1280) / 2) << first << ": centred on the 1920x1080 screen";
        EXPECT_EQ(first.y, (1080 - 832) / 2) << first;
        ASSERT_TRUE(shell.close());
    }
    auto saved = saved_state(sandbox);
    ASSERT_TRUE(saved.is_object()) << read_file(state_file(sandbox));
    EXPECT_EQ(saved.size(), 1u);
    // The whole object is compared, so a missing, extra or renamed key fails too. The previous
    // position is still 0, as the window was not moved in this run.
    EXPECT_EQ(saved["main"],
              nlohmann::json::parse(R"({"width": 1280, "height": 832, "x": )" + std::to_string(first.x) +
                                    R"(, "y": )" + std::to_string(first.y) +
                                    R"(, "prev_x": 0, "prev_y": 0, "maximized": false, "visible": true,
                                                       "decorated": true, "fullscreen": false})"))
        << saved.dump();

    Geometry moved{150, 90, 1000, 700};
    {
        Shell shell(sandbox, app);
        ASSERT_TRUE(shell.ready());
        // The first geometry has to be back before anything is moved, which shows that it was
        // restored.
        ASSERT_TRUE(shell.settles_at([&](const Geometry& g) { return g == first; })) << *shell.geometry();
        move_and_resize(shell, moved.x, moved.y, moved.width, moved.height);
        ASSERT_TRUE(shell.settles_at([&](const Geometry& g) { return g.width == 1000 && g.height == 700; }));
        // Only the size was waited for. The position is taken as X reports it, so the later checks
        // hold even if openbox put the frame somewhere slightly different.
        moved = *shell.geometry();
        ASSERT_TRUE(shell.close());
    }
    EXPECT_EQ(saved_state(sandbox)["main"]["x"], moved.x) << read_file(state_file(sandbox));
    {
        Shell shell(sandbox, app);
        ASSERT_TRUE(shell.ready());
        EXPECT_TRUE(shell.settles_at([&](const Geometry& g) { return g == moved; }))
            << *shell.geometry() << " " << moved;
        ASSERT_TRUE(shell.close());
    }
}

TEST(WindowStateEndToEnd, AWindowClosedMaximisedOpensMaximisedAndUnmaximisesToWhereItWas) {
    Sandbox sandbox;
    WebApp app;
    app.set_page("/", ready_page());

    Geometry before;
    {
        Shell shell(sandbox, app);
        ASSERT_TRUE(shell.ready());
        move_and_resize(shell, 200, 150, 1100, 720);
        ASSERT_TRUE(shell.settles_at([&](const Geometry& g) { return g.width == 1100 && g.height == 720; }));
        before = *shell.geometry();
        run("wmctrl -i -r " + shell.main() + " -b add,maximized_vert,maximized_horz");
        ASSERT_TRUE(eventually([&] { return is_maximised(shell.main()); }));
        // The maximised flag and the new size can arrive at different moments. Closing before the
        // window has grown would not show whether the large size wrongly ends up in the file.
        ASSERT_TRUE(shell.settles_at([&](const Geometry& g) { return g.width > 1100; }));
        ASSERT_TRUE(shell.close());
    }
    auto saved = saved_state(sandbox)["main"];
    EXPECT_EQ(saved["maximized"], true) << saved.dump();
    EXPECT_EQ(saved["width"], before.width) << "the size from before the maximise: " << saved.dump();
    // For a maximised window the place to return to is in prev_x and prev_y, not in x and y.
    EXPECT_EQ(saved["prev_x"], before.x) << saved.dump();
    EXPECT_EQ(saved["prev_y"], before.y) << saved.dump();

    // The first run only opens and closes the maximised window, and the second unmaximises it. If
    // the first had saved the maximised size as the normal one, the second would not get back to
    // `before`.
    for (int run_number = 0; run_number < 2; ++run_number) {
        Shell shell(sandbox, app);
        ASSERT_TRUE(shell.ready());
        EXPECT_TRUE(eventually([&] { return is_maximised(shell.main()); })) << "run " << run_number;
        if (run_number == 0) {
            // Closed maximised once more: what comes back next time is still the same.
            ASSERT_TRUE(shell.close());
            continue;
        }
        run("wmctrl -i -r " + shell.main() + " -b remove,maximized_vert,maximized_horz");
        ASSERT_TRUE(eventually([&] { return !is_maximised(shell.main()); }));
        EXPECT_TRUE(shell.settles_at([&](const Geometry& g) { return g == before; }))
            << *shell.geometry() << " " << before;
        ASSERT_TRUE(shell.close());
    }
}

TEST(WindowStateEndToEnd, APositionOnNoMonitorOpensCentredWithTheSavedSize) {
    Sandbox sandbox;
    WebApp app;
    app.set_page("/", ready_page());
    // The shell has not run yet, so its folder doesn't exist, and std::ofstream doesn't create
    // folders.
    std::filesystem::create_directories(state_file(sandbox).parent_path());
    // Both the position and the previous position are far outside the 1920x1080 screen, so neither
    // can be used to place the window.
    std::ofstream(state_file(sandbox)) << R"({"main": {"width": 1000, "height": 700, "x": 5000, "y": 4000,
        "prev_x": 4900, "prev_y": 3900, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})";

    Shell shell(sandbox, app);
    ASSERT_TRUE(shell.ready());
    EXPECT_TRUE(shell.settles_at([](const Geometry& g) {
        // The saved size is kept and centred: (1920 - 1000) / 2 = 460 and (1080 - 700) / 2 = 190.
        return g == Geometry{460, 190, 1000, 700};
    })) << *shell.geometry();
    ASSERT_TRUE(shell.close());
}

TEST(WindowStateEndToEnd, ACorruptFileMeansANormalStartAndAValidFileAfterwards) {
    Sandbox sandbox;
    WebApp app;
    app.set_page("/", ready_page());
    std::filesystem::create_directories(state_file(sandbox).parent_path());
    // The text breaks off inside the height, after a complete width of 1000.
    std::ofstream(state_file(sandbox)) << R"({"main": {"width": 1000, "height": 7)";

    Shell shell(sandbox, app);
    ASSERT_TRUE(shell.ready());
    EXPECT_TRUE(shell.settles_at([](const Geometry& g) {
        // This is the default size, centred, so the readable width from the broken file was not
        // used either.
        return g == Geometry{320, 124, 1280, 832};
    })) << *shell.geometry();
    ASSERT_TRUE(shell.close());
    // A normal close replaces the broken file with one that parses and holds the size on the
    // screen.
    EXPECT_EQ(saved_state(sandbox)["main"]["width"], 1280) << read_file(state_file(sandbox));
}

TEST(WindowStateEndToEnd, AMinimisedWindowKeepsItsSizeAndPositionAndAPopupIsNeverSaved) {
    Sandbox sandbox;
    WebApp app;
    app.set_page("/", test_page("ready", R"(
window.addEventListener('load', () => {
  window.open('/popup', '_blank', 'width=500,height=400');
  report('ready');
});)"));
    app.set_page("/popup", test_page("Popup page", "report('popup');"));

    Shell shell(sandbox, app);
    // The constructor waits until a single window is titled "Merrowin", so by now a popup that is
    // already open can't be taken for the main window.
    ASSERT_TRUE(shell.ready());
    ASSERT_TRUE(app.wait_report("popup").has_value());
    std::vector<std::string> popups;
    ASSERT_TRUE(eventually([&] { return !(popups = windows_of(shell.pid(), "Popup page")).empty(); }));
    // The popup is resized, moved and closed, the events that could lead to a saved state, so a
    // missing entry for it means something.
    run("xdotool windowsize --sync " + popups[0] + " 600 450");
    run("xdotool windowmove --sync " + popups[0] + " 30 40");
    run("wmctrl -i -c " + popups[0]);
    ASSERT_TRUE(eventually([&] { return windows_of(shell.pid(), "Popup page").empty(); }));

    move_and_resize(shell, 120, 110, 1000, 650);
    ASSERT_TRUE(shell.settles_at([&](const Geometry& g) { return g.width == 1000 && g.height == 650; }));
    // Read before minimising, because this is the geometry the file has to keep.
    Geometry before = *shell.geometry();
    run("xdotool windowminimize --sync " + shell.main());
    // The close may only follow once the window is really minimised, or the test would repeat the
    // ordinary case.
    ASSERT_TRUE(eventually([&] { return window_state(shell.main()) == "Iconic"; }));
    ASSERT_TRUE(shell.close());

    auto saved = saved_state(sandbox);
    // "main" is the only entry, so the popup left nothing behind.
    EXPECT_EQ(saved.size(), 1u) << saved.dump();
    EXPECT_EQ(saved["main"]["width"], before.width) << saved.dump();
    EXPECT_EQ(saved["main"]["height"], before.height) << saved.dump();
    EXPECT_EQ(saved["main"]["x"], before.x) << saved.dump();
    EXPECT_EQ(saved["main"]["y"], before.y) << saved.dump();
}

TEST(WindowStateEndToEnd, AKilledShellLeavesThePreviousFileUntouched) {
    Sandbox sandbox;
    WebApp app;
    app.set_page("/", ready_page());
    {
        Shell shell(sandbox, app);
        ASSERT_TRUE(shell.ready());
        ASSERT_TRUE(shell.close());
    }
    std::string before = read_file(state_file(sandbox));
    // A normal run has to write the file first; with an empty one the comparison at the end would
    // prove nothing.
    ASSERT_FALSE(before.empty());

    Shell shell(sandbox, app);
    ASSERT_TRUE(shell.ready());
    // The window is changed before the kill, so a save made while running would show as a
    // difference. SIGKILL can't be caught, which leaves the shell no chance to save on its way
    // out.
    move_and_resize(shell, 10, 10, 950, 640);
    ASSERT_TRUE(shell.settles_at([&](const Geometry& g) { return g.width == 950; }));
    ::kill(shell.pid(), SIGKILL);
    EXPECT_TRUE(eventually([&] { return !is_running(shell.pid()); }));
    // Read only after the process is gone, so no late write can follow, and compared as raw text.
    EXPECT_EQ(read_file(state_file(sandbox)), before);
}

}  // namespace
}  // namespace merrowin::e2e
