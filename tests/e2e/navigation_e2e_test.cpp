// New windows, the system browser and downloads in the real shell.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "config/config.h"
#include "harness.h"

namespace merrowin::e2e {
namespace {

namespace fs = std::filesystem;

// Another site: the same server under another host name, so any request for it would show up.
std::string other_site(const std::string& path) {
    return "http://localhost:" + std::to_string(config::web_app_url().port().value_or(80)) + path;
}

// Matches whole strings only, so a URL that merely starts with `item` does not count.
bool contains(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// The main page drives everything from its load handler, and the test follows through reports,
// window titles, the recorder's list and the log. Windows are closed only at the end, because the
// checks before that need them open.
TEST(NavigationEndToEnd, NewWindowsBecomePopupsOrGoToTheOperatingSystem) {
    // Locals are destroyed in reverse order, so the sandbox's folders and the web server outlive
    // the shell process that uses them.
    Sandbox sandbox;
    sandbox.install_url_recorder();
    WebApp app;
    // The page calls window.close() on itself before it reports main-alive, so that report can
    // only arrive if the main window ignored the call. The pauses keep the window.open calls
    // apart.
    app.set_page("/", test_page("Main page", R"(
window.addEventListener('load', async () => {
  window.open(')" + other_site("/elsewhere?token=secret") + R"(');
  await sleep(300);
  window.open('/popup', '_blank', 'width=500,height=400');
  await sleep(300);
  window.open(')" + other_site("/sized") + R"(', '_blank', 'width=600,height=450');
  await sleep(300);
  window.open('mailto:kari@example.com?subject=Faktura');
  window.close();
  await sleep(500);
  report('main-alive');
});)"));
    // The size is reported before /nested is opened. The desktop object travels as a JSON string,
    // which makes the later comparison cover its exact text.
    app.set_page("/popup", test_page("Popup page", R"(
window.addEventListener('load', async () => {
  report('popup', {width: innerWidth, height: innerHeight, opener: !!window.opener,
                   desktop: JSON.stringify(window.__MERROWIN_DESKTOP__)});
  window.open('/nested');
});)"));
    // The report is awaited before the window closes, since closing the page could cut off a
    // request still under way.
    app.set_page("/nested", test_page("Nested popup", R"(
window.addEventListener('load', async () => {
  await report('nested', {desktop: !!window.__MERROWIN_DESKTOP__});
  await sleep(300);
  window.close();
});)"));
    app.set_page("/sized", test_page("Sized elsewhere", "report('sized', {width: innerWidth, height: innerHeight});"));

    // Every page is set before this line, because the shell asks for "/" as soon as it is up.
    ShellProcess shell(sandbox, sandbox.environment());

    auto popup = app.wait_report("popup");
    ASSERT_TRUE(popup.has_value()) << "a sized same-origin window.open gives a popup";
    EXPECT_EQ((*popup)["width"], 500);
    EXPECT_EQ((*popup)["height"], 400);
    EXPECT_EQ((*popup)["opener"], true) << "the popup shares its opener's browser environment";
    // An exact text comparison: member order, the feature list and the version all count, so a
    // change to any of them in the shell needs a change here.
    EXPECT_EQ((*popup)["desktop"],
              R"({"features":["session"],"platform":"linux","shell":"native","version":"0.2.0"})");
    ASSERT_TRUE(app.wait_report("nested").has_value()) << "a popup opens popups of its own";
    auto sized = app.wait_report("sized");
    ASSERT_TRUE(sized.has_value()) << "a window of a given size is a popup wherever it points";
    EXPECT_EQ((*sized)["width"], 600);
    ASSERT_TRUE(app.wait_report("main-alive").has_value());

    // The wait for the nested report above matters: without it, an empty list could just as well
    // mean that the window had not opened yet.
    EXPECT_TRUE(eventually([&] { return windows_of(shell.pid(), "Nested popup").empty(); }))
        << "window.close() in a popup closes it";
    std::vector<std::string> main, popup_window;
    // The assignment inside the condition keeps the list of the last poll, and the first non-empty
    // one ends the wait.
    EXPECT_TRUE(eventually([&] { return !(popup_window = windows_of(shell.pid(), "Popup page")).empty(); }))
        << "a popup's title follows its page";
    // main-alive has arrived by now, at least 500 ms after the page's window.close(), so a window
    // that was going to close has had time to do so. The id is used again below to close it.
    main = windows_of(shell.pid(), "Merrowin");
    ASSERT_EQ(main.size(), 1u) << "window.close() does nothing in the main window";

    // The handler runs apart from the page's reports, so its entries may come later. Two are
    // expected: the /elsewhere URL and the mailto link.
    EXPECT_TRUE(eventually([&] { return sandbox.opened_urls().size() >= 2; }));
    auto opened = sandbox.opened_urls();
    EXPECT_TRUE(contains(opened, other_site("/elsewhere?token=secret"))) << "the whole URL goes to the OS";
    EXPECT_TRUE(contains(opened, "mailto:kari@example.com?subject=Faktura"));
    auto requested = app.requested_paths();
    EXPECT_FALSE(contains(requested, "/elsewhere")) << "no request for the system browser's target left the shell";

    auto log = read_file(sandbox.log_file());
    // The text right after the host shows that neither port, path nor query was logged.
    EXPECT_NE(log.find("[merrowin_desktop][INFO] opening http://localhost in the system browser\n"), std::string::npos)
        << log;
    // A mailto link has no host, so nothing follows the "://".
    EXPECT_NE(log.find("[merrowin_desktop][INFO] opening mailto:// in the system browser\n"), std::string::npos);
    EXPECT_NE(log.find("[merrowin_desktop][INFO] opening a popup for http://127.0.0.1\n"), std::string::npos);
    EXPECT_EQ(log.find("secret"), std::string::npos) << "the log names a target by scheme and host only";

    // The last window ends the program, not the main window.
    run("wmctrl -i -c " + main[0]);
    // Once the main window is gone, the pause gives a shell that wrongly ends with it time to exit
    // before is_running looks. That call does not reap the process, so wait() can still collect
    // its status.
    EXPECT_TRUE(eventually([&] { return windows_of(shell.pid(), "Merrowin").empty(); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(is_running(shell.pid())) << "a popup is still open";
    // A popup missing from these lists would stay open and keep the process alive, and wait()
    // below would time out.
    auto popup_windows = windows_of(shell.pid(), "Popup page");
    auto sized_windows = windows_of(shell.pid(), "Sized elsewhere");
    for (const auto& window : popup_windows) run("wmctrl -i -c " + window);
    for (const auto& window : sized_windows) run("wmctrl -i -c " + window);
    auto exit = shell.wait();
    ASSERT_TRUE(exit.has_value()) << describe_windows(shell.pid());
    EXPECT_EQ(exit->status, 0) << exit->err;
}

// A popup's page may ask to move and resize its window long after the popup was decided: the
// engine then changes the window properties the decision read (under AddressSanitizer, reading
// the decision's record from then on is what this catches).
TEST(NavigationEndToEnd, APopupMovesAndResizesItselfAfterItOpened) {
    Sandbox sandbox;
    WebApp app;
    app.set_page("/", test_page("Main page", "window.addEventListener('load', () => window.open('/moving', '_blank', "
                                             "'width=500,height=400'));"));
    app.set_page("/moving", test_page("Moving popup", R"(
window.addEventListener('load', async () => {
  await sleep(300);
  window.moveTo(40, 30);
  window.resizeTo(420, 320);
  await sleep(500);
  report('moved');
});)"));

    ShellProcess shell(sandbox, sandbox.environment());
    auto moved = app.wait_report("moved");
    ASSERT_TRUE(moved.has_value()) << describe_windows(shell.pid());
    EXPECT_EQ(windows_of(shell.pid(), "Moving popup").size(), 1u);
    for (const auto& title : {"Moving popup", "Merrowin"}) {
        for (const auto& window : windows_of(shell.pid(), title)) run("wmctrl -i -c " + window);
    }
    auto exit = shell.wait();
    ASSERT_TRUE(exit.has_value()) << describe_windows(shell.pid());
    EXPECT_EQ(exit->status, 0) << exit->err;
}

// The page goes through the three forms one after another: open an empty window, report whether a
// window object came back, pause, then set its location. The popup must therefore survive as an
// empty window and still accept a navigation from its opener.
TEST(NavigationEndToEnd, AWindowOpenedEmptyIsAPopupThatThePageSendsOnwards) {
    Sandbox sandbox;
    sandbox.install_url_recorder();
    WebApp app;
    // Each form opens an empty window and then sends it to the sign-in page, as sign-in flows do.
    app.set_page("/", test_page("Main page", R"(
window.addEventListener('load', async () => {
  const forms = {
    bare: () => window.open(),
    empty: () => window.open(''),
    sized: () => window.open('', 'signin', 'width=500,height=400'),
  };
  for (const [form, open] of Object.entries(forms)) {
    const popup = open();
    await report('opened-' + form, {window: popup !== null});
    await sleep(300);
    if (popup) popup.location = '/signin?form=' + form;
  }
});)"));
    // The form's name comes back in the query string, so each popup reports under its own name,
    // for example signin-bare.
    app.set_page("/signin", test_page("Sign-in page", R"(
window.addEventListener('load', () => {
  const form = new URLSearchParams(location.search).get('form');
  report('signin-' + form, {width: innerWidth, height: innerHeight, opener: !!window.opener});
});)"));

    ShellProcess shell(sandbox, sandbox.environment());

    struct Form {
        const char* name;
        int width;
        int height;
    };
    // The first two forms ask for no size and get 900 by 760, the shell's size for such popups.
    // The third must keep its requested 500 by 400 after moving on to the sign-in page.
    for (const auto& [name, width, height] : {Form{"bare", 900, 760}, Form{"empty", 900, 760}, Form{"sized", 500, 400}}) {
        SCOPED_TRACE(name);
        auto opened = app.wait_report(std::string("opened-") + name);
        ASSERT_TRUE(opened.has_value());
        // Had window.open returned null, the page would skip the navigation and the wait for the
        // sign-in report would run out.
        EXPECT_EQ((*opened)["window"], true);
        auto signin = app.wait_report(std::string("signin-") + name);
        ASSERT_TRUE(signin.has_value()) << "the page's later location reaches the popup";
        EXPECT_EQ((*signin)["width"], width);
        EXPECT_EQ((*signin)["height"], height);
        EXPECT_EQ((*signin)["opener"], true);
    }
    EXPECT_TRUE(eventually([&] { return windows_of(shell.pid(), "Sign-in page").size() == 3; }))
        << "three in-app popups, one per form";
    EXPECT_TRUE(sandbox.opened_urls().empty()) << "nothing went to the system browser";

    auto log = read_file(sandbox.log_file());
    std::size_t popups = 0;
    for (auto at = log.find("[merrowin_desktop][INFO] opening a popup for about://\n"); at != std::string::npos;
         at = log.find("[merrowin_desktop][INFO] opening a popup for about://\n", at + 1)) {
        ++popups;
    }
    EXPECT_EQ(popups, 3u) << log;

    auto popup_windows = windows_of(shell.pid(), "Sign-in page");
    auto main_windows = windows_of(shell.pid(), "Merrowin");
    ASSERT_EQ(main_windows.size(), 1u);
    for (const auto& window : popup_windows) run("wmctrl -i -c " + window);
    for (const auto& window : main_windows) run("wmctrl -i -c " + window);
    auto exit = shell.wait();
    ASSERT_TRUE(exit.has_value()) << describe_windows(shell.pid());
    EXPECT_EQ(exit->status, 0) << exit->err;
}

// Page and test take turns: the page starts a download, then polls /go/STEP until the test serves
// that path, which it does only after the previous file and its reveal have been seen.
TEST(NavigationEndToEnd, DownloadsLandInTheDownloadFolderAndAreRevealed) {
    Sandbox sandbox;
    sandbox.install_url_recorder();
    WebApp app;
    // Two addresses suggest the same file name, which forces a name clash in the download folder.
    app.set_download("/files/report", "report.txt", "first report");
    app.set_download("/files/report-again", "report.txt", "second report");
    app.set_download("/files/from-popup", "popup.txt", "from the popup");
    app.set_download("/files/broken", "broken.txt", std::string(200000, 'b'), /*cut_short=*/true);
    // A click that starts a download navigates the page until the response arrives, and a second
    // click in that time would cancel the first: each step waits until the test lets it go on. The
    // engine may abort a fetch that is under way when a navigation turns into a download.
    const std::string download = R"(
const download = (url) => { const a = document.createElement('a'); a.href = url; document.body.append(a); a.click(); };
const allowed = async (step) => {
  for (;;) {
    try { if ((await fetch('/go/' + step)).ok) return; } catch {}
    await sleep(100);
  }
};)";
    // The broken download and the popup start without a step between them. The popup downloads
    // from a page of its own, so its click does not cancel the one in the main window.
    app.set_page("/", test_page("Main page", download + R"(
window.addEventListener('load', async () => {
  download('/files/report');
  await allowed('report-again');
  download('/files/report-again');
  await allowed('broken');
  download('/files/broken');
  window.open('/popup');
});)"));
    app.set_page("/popup", test_page("Popup page", download + R"(
window.addEventListener('load', () => download('/files/from-popup'));)"));

    ShellProcess shell(sandbox, sandbox.environment());
    const fs::path folder = sandbox.home() / "Downloads";
    // `reveals` is a running total over the whole test, not a count for this file: 1, 2, then 3.
    auto landed = [&](const std::string& name, std::size_t reveals) {
        return eventually([&] { return fs::exists(folder / name) && sandbox.opened_urls().size() >= reveals; }, 30s);
    };
    // A lambda, because the text after a failed assertion is built only then and so shows the
    // state at that moment. Redirecting the error output makes a missing folder visible too.
    auto listing = [&] {
        return "downloads: " + run("ls -1 '" + folder.string() + "' 2>&1 | tr '\\n' ' '") +
               " opened: " + nlohmann::json(sandbox.opened_urls()).dump() +
               " requested: " + nlohmann::json(app.requested_paths()).dump();
    };
    ASSERT_TRUE(landed("report.txt", 1)) << listing();
    // An empty page is enough, as the polling script looks only at whether the response is ok.
    app.set_page("/go/report-again", "");
    ASSERT_TRUE(landed("report (1).txt", 2)) << listing();
    app.set_page("/go/broken", "");
    ASSERT_TRUE(landed("popup.txt", 3)) << listing();
    auto requested = app.requested_paths();
    // Without this, the absence of broken.txt would also hold if the download had never been
    // requested.
    EXPECT_NE(std::find(requested.begin(), requested.end(), "/files/broken"), requested.end());
    EXPECT_TRUE(eventually([&] { return !fs::exists(folder / "broken.txt"); }))
        << "a failed download leaves nothing behind";
    // The check above passes at the first moment the file is absent. This pause lets a late file,
    // reveal or log line appear before the final checks.
    std::this_thread::sleep_for(500ms);

    EXPECT_EQ(read_file(folder / "report.txt"), "first report");
    EXPECT_EQ(read_file(folder / "report (1).txt"), "second report") << "an existing file is never touched";
    EXPECT_EQ(read_file(folder / "popup.txt"), "from the popup");
    EXPECT_FALSE(fs::exists(folder / "broken.txt"));

    // No file manager answers on the test's bus, so each reveal opens the folder (GIO hands a local
    // folder to the handler as a path).
    auto opened = sandbox.opened_urls();
    // landed() accepts more reveals than asked for; the exact count here also rules out one for
    // the failed download.
    EXPECT_EQ(std::count(opened.begin(), opened.end(), folder.string()), 3)
        << "one reveal per successful download: " << nlohmann::json(opened).dump();
    auto log = read_file(sandbox.log_file());
    EXPECT_EQ(log.find("broken"), std::string::npos) << "a failed download logs nothing";
    EXPECT_EQ(log.find("[WARN]"), std::string::npos) << log;
}

// Format characters in a suggested name: bidirectional controls would show
// "invoice\u202Efdp.desktop" as "invoiceptksed.pdf", and the invisible ones (a soft hyphen, a
// zero-width space, a word joiner) make a name that looks like another. The engine in use
// replaces each of them with "_" before the shell sees the name; the shell's own cleaner
// (download_file_name, whose test drops them) does not rely on that.
TEST(NavigationEndToEnd, ADownloadIsSavedWithoutFormatCharactersInItsName) {
    Sandbox sandbox;
    sandbox.install_url_recorder();
    WebApp app;
    const std::vector<std::string> format_characters = {"\u2067", "\u202E", "\u200F", "\u2069",
                                                        "\u200B", "\u00AD", "\u2060"};
    // With each format character replaced by "_" this becomes "_invoice_fdp___.des_ktop_"; with
    // them dropped, "invoicefdp.desktop". The checks below accept either.
    app.set_download("/files/invoice",
                     "\u2067invoice\u202E"
                     "fdp\u200F\u2069\u200B.des\u00ADktop\u2060",
                     "#!/bin/sh\n");
    app.set_page("/", test_page("Main page", R"(
window.addEventListener('load', () => {
  const a = document.createElement('a');
  a.href = '/files/invoice';
  document.body.append(a);
  a.click();
});)"));

    ShellProcess shell(sandbox, sandbox.environment());
    const fs::path folder = sandbox.home() / "Downloads";
    // The reveal serves as the sign that the download is complete. A timeout does not stop the
    // test, so the folder is still inspected.
    EXPECT_TRUE(eventually([&] { return !sandbox.opened_urls().empty(); }, 30s))
        << "the download never finished";
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a missing folder gives an empty loop instead of an exception, and the
    // size check below reports it.
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    // Exactly one entry also means no partial file was left beside the download, and it guards the
    // names[0] accesses that follow.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(names[0].find("invoice"), std::string::npos) << names[0];
    for (const auto& character : format_characters) {
        EXPECT_EQ(names[0].find(character), std::string::npos) << names[0];
    }
    EXPECT_EQ(read_file(folder / names[0]), "#!/bin/sh\n");

    // The window list is fetched once, before the first close.
    for (const auto& window : windows_of(shell.pid(), "Merrowin")) run("wmctrl -i -c " + window);
    auto exit = shell.wait();
    ASSERT_TRUE(exit.has_value()) << describe_windows(shell.pid());
    EXPECT_EQ(exit->status, 0) << exit->err;
}

}  // namespace
}  // namespace merrowin::e2e
