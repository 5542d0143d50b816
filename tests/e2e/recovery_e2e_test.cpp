// A web app that can't be reached, a page whose web process dies, and the keys of a page window.
#include <signal.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "config/config.h"
#include "harness.h"

namespace merrowin::e2e {
namespace {

// Drives the real shell with xdotool keys and clicks and judges it by what it leaves outside
// itself: reports posted by the page, paths requested from the WebApp, log lines, window titles
// and screen pixels. Each test builds its own Sandbox and starts a ShellProcess in a chosen
// language, then polls with eventually, because the shell, its web processes and the X server work
// at their own pace. Pages have to be set before the shell starts, except where the test wants the
// address to be dead at first. Request counts are totals over a test, so an added reload shifts
// the later expected numbers.
std::vector<std::string> environment_in(const Sandbox& sandbox, const std::string& language) {
    return sandbox.environment({{"LANGUAGE", language}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "C.UTF-8"}});
}

// The search resumes one character after the start of a match, so overlapping matches count too:
// "aa" is found twice in "aaa".
int count(const std::string& text, const std::string& what) {
    int found = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
    return found;
}

int requests_of(WebApp& app, const std::string& path) {
    return static_cast<int>(std::ranges::count(app.requested_paths(), path));
}

// The predicate stores each poll's list in found, so the list that ended the wait is the one read
// afterwards. On a timeout there is no value; with several matching windows the first is taken.
std::optional<std::string> wait_window(pid_t pid, const std::string& title, std::chrono::milliseconds timeout = 20s) {
    std::vector<std::string> found;
    if (!eventually([&] { return !(found = windows_of(pid, title)).empty(); }, timeout)) return std::nullopt;
    return found.front();
}

// Clicks the middle of the window's page, where the failure page keeps its button.
void click_middle(const std::string& window) {
    // xdotool prints lines such as WIDTH=1280 and HEIGHT=832, which give a click at 640, 416
    // relative to the window. The output needs its own variable because the matches point into it.
    // The window must exist: without the two numbers stoi throws.
    auto geometry = run("xdotool getwindowgeometry --shell " + window);
    std::smatch width, height;
    std::regex_search(geometry, width, std::regex("WIDTH=(\\d+)"));
    std::regex_search(geometry, height, std::regex("HEIGHT=(\\d+)"));
    run("xdotool windowactivate --sync " + window + " mousemove --window " + window + " " +
        std::to_string(std::stoi(width[1]) / 2) + " " + std::to_string(std::stoi(height[1]) / 2) + " click 1");
}

// Several keys separated by spaces are sent in order, so "ctrl+plus F5" zooms and then reloads.
// The window is activated first because the keys go to whichever window has the focus.
void press(const std::string& window, const std::string& keys) {
    run("xdotool windowactivate --sync " + window + " key --clearmodifiers " + keys);
}

// The engine's web processes started by the shell (they render its pages).
std::vector<pid_t> web_processes(pid_t shell) {
    std::vector<pid_t> found;
    std::istringstream children(run("pgrep -P " + std::to_string(shell)));
    for (std::string child; std::getline(children, child);) {
        // The kernel cuts a process name in comm to 15 characters, so the last "s" of
        // WebKitWebProcess is missing here; the full name would match nothing.
        if (read_file("/proc/" + child + "/comm").starts_with("WebKitWebProces")) found.push_back(std::stoi(child));
    }
    return found;
}

// SIGKILL can't be caught, so the engine sees a sudden death. With no web process running this
// does nothing, which is why callers first wait until there is one.
void kill_web_processes(pid_t shell) {
    for (pid_t process : web_processes(shell)) ::kill(process, SIGKILL);
}

// innerWidth is in CSS pixels and shrinks as the zoom grows, so this one page serves both to show
// that a load happened and to measure the zoom.
const std::string REPORT_WIDTH = test_page("app", "report('width', {width: innerWidth});");

TEST(RecoveryEndToEnd, StartedWhileTheWebAppIsDownTheWindowRecoversByItself) {
    Sandbox sandbox;
    ShellProcess shell(sandbox, environment_in(sandbox, "nb_NO"));
    // The failed load has to be in the log before the WebApp below exists; otherwise the first
    // load could succeed and no recovery would be tested.
    ASSERT_TRUE(eventually([&] { return read_file(sandbox.log_file()).find("could not load http://127.0.0.1") !=
                                        std::string::npos; }, 30s))
        << read_file(sandbox.log_file());
    auto main = wait_window(shell.pid(), "Merrowin");
    ASSERT_TRUE(main.has_value());

    WebApp app;
    app.set_page("/", REPORT_WIDTH);
    // A window that cannot load its page has the failure page, and the page's button loads the
    // address again; the timer may come first.
    click_middle(*main);
    ASSERT_TRUE(app.wait_report("width", 40s).has_value()) << "the web app was not loaded again";
    // The number of failed attempts depends on timing, so the two counts are compared with each
    // other: a warning of another kind would raise only the second. The ": " straight after the
    // host also requires that the address is logged without port or path.
    EXPECT_EQ(count(read_file(sandbox.log_file()), "[merrowin_desktop][WARN] could not load http://127.0.0.1: "),
              count(read_file(sandbox.log_file()), "[merrowin_desktop][WARN]"));
}

TEST(RecoveryEndToEnd, FailurePagesInThePopupsLanguageAndNoWayPastATlsFailure) {
    Sandbox sandbox;
    WebApp app;
    // The port comes from the first update endpoint, so the popup speaks TLS to the server whose
    // requests update_requests counts.
    auto secure = "https://127.0.0.1:" + std::to_string(*url::parse(config::app_config().updater.endpoints.front())->port());
    app.set_page("/", test_page("app", "window.open('" + secure + "/secret', '', 'width=600,height=500');"
                                       "window.open('http://127.0.0.1:47809/', '', 'width=600,height=500');"
                                       "report('opened');"));
    ShellProcess shell(sandbox, environment_in(sandbox, "nb_NO"));
    ASSERT_TRUE(app.wait_report("opened").has_value());

    // The title tells both the kind of failure and the language: the TLS failure and the
    // unreachable address have different Norwegian titles.
    auto insecure = wait_window(shell.pid(), "Forbindelsen er ikke sikker");
    EXPECT_TRUE(insecure.has_value()) << "the TLS failure shows the shell's own page";
    EXPECT_TRUE(wait_window(shell.pid(), "Får ikke kontakt med Merrowin").has_value());
    // A rejected certificate ends the connection during the handshake, before an HTTP request is
    // sent, so even one request would mean the page had got through.
    EXPECT_EQ(app.update_requests("/secret"), 0) << "nothing was asked of a server that isn't trusted";
    if (insecure) {
        click_middle(*insecure);
        // The first failure logged one such line and the click must add another. Waiting for the
        // second makes the zero below say something about the retry as well.
        ASSERT_TRUE(eventually([&] { return count(read_file(sandbox.log_file()), "could not load https://127.0.0.1") >= 2; }));
        EXPECT_EQ(app.update_requests("/secret"), 0) << "trying again fails the same way";
        EXPECT_TRUE(wait_window(shell.pid(), "Forbindelsen er ikke sikker").has_value());
    }
}

TEST(RecoveryEndToEnd, AWebProcessThatDiesIsReplacedOnceThenTheFailurePageOffersReload) {
    Sandbox sandbox;
    WebApp app;
    app.set_page("/", REPORT_WIDTH);
    ShellProcess shell(sandbox, environment_in(sandbox, "en_GB"));
    ASSERT_TRUE(app.wait_report("width").has_value());
    auto main = wait_window(shell.pid(), "Merrowin");
    ASSERT_TRUE(main.has_value());

    press(*main, "F5");
    // Totals from here on: 1 for the first load, 2 after F5, 3 after Ctrl+R, 4 after the first
    // crash and 5 after the failure page's button.
    ASSERT_TRUE(eventually([&] { return requests_of(app, "/") == 2; })) << "F5 reloads";
    press(*main, "ctrl+r");
    ASSERT_TRUE(eventually([&] { return requests_of(app, "/") == 3; })) << "Ctrl+R reloads";
    // The kill needs a running web process, or it would hit nothing and the wait for the fourth
    // request would fail for the wrong reason.
    ASSERT_TRUE(eventually([&] { return !web_processes(shell.pid()).empty(); }));

    kill_web_processes(shell.pid());
    ASSERT_TRUE(eventually([&] { return requests_of(app, "/") == 4; })) << "the page was not loaded again";
    const std::string once = "[WARN] the web process of window main crashed; loading its page again";
    EXPECT_EQ(count(read_file(sandbox.log_file()), once), 1);
    // The replacement process must be up before the second kill, which has to hit the reloaded
    // page.
    ASSERT_TRUE(eventually([&] { return !web_processes(shell.pid()).empty(); }));

    kill_web_processes(shell.pid());
    ASSERT_TRUE(eventually([&] {
        return read_file(sandbox.log_file()).find("crashed again; showing the failure page") != std::string::npos;
    }));
    // Checked only after the log tells of the failure page, so the second crash has been dealt
    // with by then and a fifth request would be an automatic reload.
    EXPECT_EQ(requests_of(app, "/"), 4) << "no loop of reloads";
    click_middle(*main);
    EXPECT_TRUE(eventually([&] { return requests_of(app, "/") == 5; })) << "Reload loads the page again";
}

TEST(RecoveryEndToEnd, ZoomKeysZoomThePageAndTheZoomSurvivesARestart) {
    Sandbox sandbox;
    WebApp app;
    app.set_page("/", REPORT_WIDTH);
    // Without a report the result is -1, which equals none of the expected widths, so the polling
    // around it simply goes on.
    auto width = [&] {
        auto seen = app.wait_report("width");
        return seen ? (*seen)["width"].get<int>() : -1;
    };
    {
        // The inner block ends this shell before the next one starts on the same sandbox, so the
        // second has to read its zoom from disk.
        ShellProcess shell(sandbox, environment_in(sandbox, "en_GB"));
        ASSERT_TRUE(eventually([&] { return width() == 1280; }));
        auto main = wait_window(shell.pid(), "Merrowin");
        ASSERT_TRUE(main.has_value());

        // F5 follows each zoom step because the page reports its width only when it loads.
        press(*main, "ctrl+plus F5");
        EXPECT_TRUE(eventually([&] { return width() == 1163; })) << width();  // 1280 / 1.1, rounded down
        // Button 4 is the wheel turned up. Ctrl is held with keydown and keyup around the click,
        // and the step goes from 1.1 to 1.25.
        run("xdotool mousemove --window " + *main + " 300 300 keydown ctrl click 4 keyup ctrl");
        press(*main, "F5");
        EXPECT_TRUE(eventually([&] { return width() == 1024; })) << width();  // 1280 / 1.25
        press(*main, "ctrl+minus F5");
        EXPECT_TRUE(eventually([&] { return width() == 1163; })) << width();

        // Closing the window lets the shell end in the ordinary way; the wait makes sure it has
        // finished before its settings file is read.
        run("wmctrl -i -c " + *main);
        ASSERT_TRUE(shell.wait().has_value());
    }
    auto settings = sandbox.root() / "config" / std::string(config::APP_IDENTIFIER) / "settings.json";
    EXPECT_EQ(read_file(settings), R"({"zoom":1.1})");

    ShellProcess shell(sandbox, environment_in(sandbox, "en_GB"));
    // The first run made four requests, one at the start and three by F5, so the fifth is the
    // restart's. Without that condition a width of 1163 left from the first run could pass.
    EXPECT_TRUE(eventually([&] { return requests_of(app, "/") == 5 && width() == 1163; })) << width();
    auto main = wait_window(shell.pid(), "Merrowin");
    ASSERT_TRUE(main.has_value());
    press(*main, "ctrl+0 F5");
    EXPECT_TRUE(eventually([&] { return width() == 1280; })) << width();
}

// The pixels are rows of red, green and blue, one byte each. A width of 0 means that no picture
// could be read.
struct Picture {
    int width = 0, height = 0;
    std::string pixels;
};

// The screen's picture as binary PPM, taken by scrot once the window is in front.
Picture screenshot(const Sandbox& sandbox, const std::string& window) {
    auto file = sandbox.root() / "window.ppm";
    run("xdotool windowactivate --sync " + window + " && scrot --overwrite " + file.string());
    Picture picture;
    std::istringstream in(read_file(file));
    std::string magic;
    int depth = 0;
    in >> magic >> std::ws;
    while (in.peek() == '#') in.ignore(1 << 20, '\n');  // a comment line
    in >> picture.width >> picture.height >> depth;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more would
    // swallow pixel bytes that happen to equal a space or a newline and shift the colours after
    // them.
    in.get();
    // Only the binary form with 8 bits a colour fits the three-byte steps of red_pixels; anything
    // else gives the empty picture.
    if (magic != "P6" || depth != 255) return {};
    picture.pixels.assign(std::istreambuf_iterator<char>(in), {});
    return picture;
}

// Pixels drawn in the red the engine marks misspelt words with.
int red_pixels(const Picture& picture) {
    int red = 0;
    for (std::size_t at = 0; at + 2 < picture.pixels.size(); at += 3) {
        // char may be signed, and a red of 224 would then read as -32 and fail the comparison.
        // With the casts 224, 27, 36 counts as red, while white fails on green and blue.
        auto r = static_cast<unsigned char>(picture.pixels[at]);
        auto g = static_cast<unsigned char>(picture.pixels[at + 1]);
        auto b = static_cast<unsigned char>(picture.pixels[at + 2]);
        if (r > 180 && g < 90 && b < 90) ++red;
    }
    return red;
}

TEST(PageEndToEnd, AMisspeltNorwegianWordIsMarked) {
    Sandbox sandbox;
    WebApp app;
    app.set_page("/", test_page("app", "report('ready');") +
                          R"(<textarea spellcheck="true" autofocus style="font-size:40px;width:1000px;height:200px">)"
                          "</textarea>");
    ShellProcess shell(sandbox, environment_in(sandbox, "nb_NO"));
    ASSERT_TRUE(app.wait_report("ready").has_value());
    auto main = wait_window(shell.pid(), "Merrowin");
    ASSERT_TRUE(main.has_value());
    run("xdotool windowactivate --sync " + *main + " mousemove --window " + *main + " 100 60 click 1");
    // The space at the end finishes the last word, so the checker can judge it too.
    run("xdotool type --delay 20 'Dette er riktig skrevet '");
    // A mark that should not appear can't be waited for, so the checker gets a fixed second to
    // draw one.
    std::this_thread::sleep_for(1s);
    auto correct = screenshot(sandbox, *main);
    // An empty picture has no red pixels either and would pass the next check.
    ASSERT_GT(correct.width, 0) << "no screenshot";
    EXPECT_EQ(red_pixels(correct), 0) << "correct Norwegian is not marked";

    run("xdotool type --delay 20 'men dettte er feilstavet '");
    EXPECT_TRUE(eventually([&] { return red_pixels(screenshot(sandbox, *main)) > 20; }))
        << "the misspelt word is not marked";
}

// Whether the shell's own process has loaded the spell checker (enchant's Hunspell provider).
bool spell_checker_loaded(pid_t pid) {
    // A library the process has loaded is listed by path in its memory map.
    return read_file("/proc/" + std::to_string(pid) + "/maps").find("enchant_hunspell") != std::string::npos;
}

TEST(PageEndToEnd, TheDictionariesWaitUntilAPageFocusesATextField) {
    Sandbox sandbox;
    WebApp app;
    app.set_page(
        "/",
        test_page("app", "window.addEventListener('load', () => report('ready'));") +
            R"(<button>OK</button><textarea style="font-size:40px;width:1000px;height:200px"></textarea>)");
    ShellProcess shell(sandbox, environment_in(sandbox, "nb_NO"));
    ASSERT_TRUE(app.wait_report("ready").has_value());
    auto main = wait_window(shell.pid(), "Merrowin");
    ASSERT_TRUE(main.has_value());
    // Focus that lands on no text field leaves them unloaded.
    run("xdotool windowactivate --sync " + *main + " key Tab");
    // Gives a load set off by the Tab key time to show before its absence is checked.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(spell_checker_loaded(shell.pid()))
        << "the dictionaries were loaded before a text field had focus";

    run("xdotool mousemove --window " + *main + " 100 60 click 1");
    EXPECT_TRUE(eventually([&] { return spell_checker_loaded(shell.pid()); }))
        << "focusing a text field loaded nothing";
}

TEST(PageEndToEnd, CtrlPAndWindowPrintOpenThePrintDialogWhichPrintsToAFile) {
    // GTK's file printer writes "output.pdf" in the program's working folder, which is this test's.
    const auto printed = std::filesystem::current_path() / "output.pdf";
    // A file left by an earlier run would pass the check for the PDF; removing one that isn't
    // there is no error.
    std::filesystem::remove(printed);
    for (bool from_page : {false, true}) {
        Sandbox sandbox;
        WebApp app;
        app.set_page("/", test_page("app", std::string("document.body.append('Faktura 2026-001'); report('ready');") +
                                               (from_page ? "setTimeout(() => window.print(), 200);" : "")));
        ShellProcess shell(sandbox, environment_in(sandbox, "en_GB"));
        ASSERT_TRUE(app.wait_report("ready").has_value());
        auto main = wait_window(shell.pid(), "Merrowin");
        ASSERT_TRUE(main.has_value());
        if (!from_page) press(*main, "ctrl+p");
        auto dialog = wait_window(shell.pid(), "Print");
        ASSERT_TRUE(dialog.has_value()) << (from_page ? "window.print()" : "Ctrl+P");
        // The Ctrl+P round only shows that the dialog opens. Leaving the body ends its shell, and
        // the window.print() round goes on to print.
        if (!from_page) continue;

        // The session's one printer, "Print to File", is chosen with the arrow key; Print is then
        // the default button.
        std::this_thread::sleep_for(1s);
        press(*dialog, "Down");
        std::this_thread::sleep_for(1s);
        run("xdotool key --clearmodifiers Return");
        // The file can exist before it has content, so the wait is for the PDF signature and not
        // for the name.
        EXPECT_TRUE(eventually([&] { return read_file(printed).starts_with("%PDF"); }, 20s)) << "nothing was printed";
        std::filesystem::remove(printed);
    }
}

}  // namespace
}  // namespace merrowin::e2e
