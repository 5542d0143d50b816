// The WebView2 page translation under Wine: stand-ins of the engine's event arguments
// (fake_webview2.h) go through the translation functions into real Win32 windows of the real host
// (with the stand-in environment), whose handlers are the shell's own (build_shell_window, the
// permission table, dispatch_command, the navigation policy, downloads and page recovery). What
// the page and the engine would see is read back from the stand-ins: answers posted, navigations
// cancelled, new windows given, deferrals completed, downloads handled.
// Asio (through the shell) needs winsock2.h before windows.h.
#include <winsock2.h>

#include "platform/win32/webview2_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/permissions.h"
#include "fake_environment.h"
#include "fake_webview2.h"
#include "language/language.h"
#include "lib/navigation/navigation.h"
#include "lib/recovery/failure_page.h"
#include "lib/shell/app.h"
#include "lib/shell/shell_window.h"
#include "platform/core/bridge_script.h"
#include "platform/win32/win32_host.h"
#include "platform/win32/win32_window.h"
#include "shell_on_win32.h"
#include "support/captured_log.h"

namespace merrowin::platform::win32 {
namespace {

using fake::make;

const std::string APP = config::web_app_url().href();

// The shell on the Win32 host with the stand-in environment: the permission table and the
// dispatcher as the program installs them.
struct Shell {
    // Shared with the host's factory, so the test can still answer requests on the environment
    // after the host has taken its part.
    std::shared_ptr<FakeEnvironment> environment = std::make_shared<FakeEnvironment>();
    RecordingHost host{factory_of(environment)};
    shell::App app{.host = host, .downloads = {}, .commands = std::span<const shell::Command>(&ECHO, 1)};

    Shell() { install_commands(host, app); }

    // A shell window with its webview arrived and its start-up scripts in, at its first page.
    struct Opened {
        std::shared_ptr<Window> window;
        std::shared_ptr<ControllerLog> log;
    };
    // Call this while the host runs. The log is shared and stays readable after its window has
    // closed, which several tests use once the run is over.
    Opened open(std::string label, std::string url = APP) {
        auto window = host.build_window(shell::build_shell_window(app, label, url));
        EXPECT_TRUE(window) << (window ? "" : window.error());
        // Answers the request that build_window has just made and takes it off the environment's
        // list, so any request found there later belongs to something else.
        auto log = environment->deliver();
        // Sets off the first navigation, so the calls of an opened window begin with "visible" and
        // "navigate" plus its address.
        log->finish_scripts();
        return {*window, log};
    }
};

TEST(WebView2Page, StartUpScriptsAreInBeforeTheFirstNavigationAndActInTheTopLevelDocumentOnly) {
    Shell shell;
    ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
        // Built by hand, because open would finish the scripts at once and the state before that
        // is what is tested here.
        auto window = *shell.host.build_window(shell::build_shell_window(shell.app, "main", APP));
        auto log = shell.environment->deliver();
        // Checked as a condition that ends the run, since the lines below index the three scripts
        // directly.
        if (log->scripts.size() != 3)
            return std::unexpected("scripts: " + std::to_string(log->scripts.size()));
        EXPECT_EQ(log->scripts[0], page_bridge_script(BridgeTransport::WebMessages))
            << "the command channel first";
        // window equals window.top only in the top-level document, so in a frame the wrapped
        // script does nothing. The bridge script before it is put in just as page_bridge_script
        // returns it.
        EXPECT_EQ(log->scripts[1], "if (window === window.top) {\n" + shell::bootstrap_script() + "\n}");
        EXPECT_EQ(log->scripts[2], "if (window === window.top) {\n" + shell::close_script() + "\n}");
        EXPECT_EQ(log->calls, (std::vector<std::string>{"visible"}))
            << "nothing loads before the scripts are in";
        // The completions arrive as 0, 2, 1. Counting only the script added last as the end would
        // therefore show up as a navigation one line too early.
        log->scripts_pending[0](true);
        log->scripts_pending[2](true);
        EXPECT_EQ(log->calls.size(), 1u);
        log->scripts_pending[1](false);
        EXPECT_EQ(log->calls, (std::vector<std::string>{"visible", "navigate " + APP}))
            << "a refused script does not hold the page back";
        window->request_close();
        return {};
    }));
}

TEST(WebView2Page, WebMessagesAreAnsweredOnlyForTheWindowsCurrentPage) {
    Shell shell;
    // Well-formed JSON, but 100,000 arrays deep. The command must still be answered, with null for
    // arguments that cannot be read.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // A message and the one answer expected for it. An empty text stands for a web message that is
    // not a string.
    struct Case {
        std::string name;
        std::string source;  // the message's
        std::optional<std::string> text;
        std::string expected;
    };
    // A refusal carries the request's id back, so that the page can tell which call it answers. If
    // the message cannot be read, id and command are empty, hence the two spaces after "Command".
    // The NUL case gives its length, 15 letters and underscore plus NUL plus x, which is 17.
    // Without the length the text would stop at the NUL and name the allowed command.
    std::vector<Case> cases = {
        {"an allowed command from the app's page", APP, request("k.1", "session_refresh", R"({"a":1})"),
         R"({"id":"k.1","ok":true,"value":{"args":{"a":1}}})"},
        {"the app's page, arguments nested too deep to read", APP, request("k.2", "session_refresh", deep),
         R"({"id":"k.2","ok":true,"value":{"args":null}})"},
        {"an unknown command", APP, request("k.3", "session_forge"),
         R"({"id":"k.3","ok":false,"error":"Command session_forge not allowed by ACL"})"},
        {"a NUL in the name", APP, request("k.4", std::string("session_refresh\0x", 17)),
         R"({"id":"k.4","ok":false,"error":"Command session_refresh\u0000x not allowed by ACL"})"},
        {"another origin", "https://evil.example/", request("k.5", "session_refresh"),
         R"({"id":"k.5","ok":false,"error":"Command session_refresh not allowed by ACL"})"},
        {"another origin, arguments nested deep", "https://evil.example/",
         request("k.6", "session_refresh", deep),
         R"({"id":"k.6","ok":false,"error":"Command session_refresh not allowed by ACL"})"},
        {"a message that is not a string", APP, std::nullopt,
         R"({"id":"","ok":false,"error":"Command  not allowed by ACL"})"},
        {"not a bridge message", APP, "hello",
         R"({"id":"","ok":false,"error":"Command  not allowed by ACL"})"},
    };
    // Declared outside the run, because the answers are compared after the loop has ended.
    std::shared_ptr<ControllerLog> log;
    std::shared_ptr<Window> window;
    ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
        auto opened = shell.open("main");
        window = opened.window;
        log = opened.log;
        // The page is the web app's, but other origins navigated to in the main window are not.
        for (const auto& one : cases) {
            // The shown document is set to the message's own source, so the refusal of another
            // origin rests on the origin and not on a mismatch between the two.
            log->source = one.source;
            // The handler returns S_OK for refused messages too. The refusal goes to the page as
            // an answer and not to the engine as an error.
            EXPECT_EQ(
                on_web_message_received(log->page(), make<fake::WebMessageArgs>(one.source, one.text).Get()),
                S_OK);
        }
        // Commands answer from their task, through the loop.
        auto wait = std::make_shared<std::function<void()>>();
        *wait = [&, wait] {
            // Each case gives one answer, so the number of posts tells when all have come. Until
            // then this looks again every 10 ms.
            if (log->posted.size() < cases.size()) {
                shell.host.after(std::chrono::milliseconds(10), *wait);
                return;
            }
            window->request_close();
        };
        (*wait)();
        return {};
    }));
    ASSERT_EQ(log->posted.size(), cases.size());
    std::vector<std::string> posted = log->posted;
    for (const auto& one : cases) {
        // Searched for anywhere in the list, because refusals can be posted ahead of commands that
        // answer from their tasks.
        EXPECT_NE(std::find(posted.begin(), posted.end(), one.expected), posted.end()) << one.name;
    }
}

TEST(WebView2Page, AMessageFromAnotherDocumentOrTheFailurePageIsRefused) {
    Shell shell;
    std::shared_ptr<ControllerLog> log;
    const std::string refused =
        R"({"id":"k.1","ok":false,"error":"Command session_refresh not allowed by ACL"})";
    ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
        auto opened = shell.open("main");
        log = opened.log;
        auto& page = log->page();
        // The engine names a document of another origin than the one the webview shows now.
        log->source = "https://login.example/authorize";
        on_web_message_received(page,
                                make<fake::WebMessageArgs>(APP, request("k.1", "session_refresh")).Get());
        EXPECT_EQ(log->posted, std::vector<std::string>{refused});

        // The page failed to load: the failure page (about:blank) shows, the window keeps the address.
        log->source = APP;
        on_navigation_starting(page, make<fake::NavigationStartingArgs>(APP, 7).Get());
        on_navigation_completed(page, make<fake::NavigationCompletedArgs>(
                                          7, false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, 0)
                                          .Get());
        EXPECT_EQ(log->calls.back(), "failure page");
        on_navigation_starting(page, make<fake::NavigationStartingArgs>("about:blank", 8).Get());
        on_content_loading(page, make<fake::ContentLoadingArgs>(8).Get());
        on_navigation_completed(
            page,
            make<fake::NavigationCompletedArgs>(8, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200).Get());
        EXPECT_TRUE(opened.window->showing_failure_page());
        EXPECT_EQ(opened.window->url(), APP);
        on_web_message_received(
            page, make<fake::WebMessageArgs>("about:blank", request("k.1", "session_refresh")).Get());
        EXPECT_EQ(log->posted, (std::vector<std::string>{refused, refused}));
        opened.window->request_close();
        return {};
    }));
}

// Runs `check` once `log` holds `count` answers (commands answer from their task, through the
// loop), then closes `window`.
void when_answered(Win32Host& host, const std::shared_ptr<ControllerLog>& log, std::size_t count,
                   const std::shared_ptr<Window>& window, std::function<void()> check) {
    auto wait = std::make_shared<std::function<void()>>();
    *wait = [&host, log, count, window, check = std::move(check), wait] {
        if (log->posted.size() < count) {
            host.after(std::chrono::milliseconds(10), *wait);
            return;
        }
        check();
        window->request_close();
    };
    (*wait)();
}

// A client-routed page changes its address (history.pushState, a fragment) while its call is on
// the way: the engine names the address it was sent from, the webview's is already the new one.
TEST(WebView2Page, ACallSentJustBeforeARouteChangeIsAnswered) {
    Shell shell;
    ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
        auto main = shell.open("main");
        main.log->source = APP + "ledger?year=2026#summary";
        on_web_message_received(
            main.log->page(),
            make<fake::WebMessageArgs>(APP + "start", request("k.1", "session_refresh")).Get());
        when_answered(shell.host, main.log, 1, main.window, [log = main.log] {
            EXPECT_EQ(log->posted, std::vector<std::string>{R"({"id":"k.1","ok":true,"value":{"args":{}}})"});
        });
        return {};
    }));
}

// The network was down at start: the failure page showed, and the retry brings the web app back.
// Its start-up call comes before its load event, and is answered: the failure page's mark belongs
// to the failure page's own document, not to the window until the next load ends.
TEST(WebView2Page, TheFirstCallOfThePageThatReplacesTheFailurePageIsAnswered) {
    Shell shell;
    ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
        auto main = shell.open("main");
        auto& page = main.log->page();
        on_navigation_starting(page, make<fake::NavigationStartingArgs>(APP, 1).Get());
        on_navigation_completed(
            page, make<fake::NavigationCompletedArgs>(1, false, COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED, 0)
                      .Get());
        if (main.log->calls.back() != "failure page") return std::unexpected("no failure page");
        on_navigation_starting(page, make<fake::NavigationStartingArgs>("about:blank", 2).Get());
        on_content_loading(page, make<fake::ContentLoadingArgs>(2).Get());
        on_navigation_completed(
            page,
            make<fake::NavigationCompletedArgs>(2, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200).Get());
        EXPECT_TRUE(main.window->showing_failure_page());

        // The network is back: the retry's document is in place, its scripts run, its load event
        // is still to come.
        EXPECT_TRUE(main.window->load_url(APP));
        main.log->source = APP;
        on_navigation_starting(page, make<fake::NavigationStartingArgs>(APP, 3).Get());
        on_content_loading(page, make<fake::ContentLoadingArgs>(3).Get());
        on_web_message_received(page,
                                make<fake::WebMessageArgs>(APP, request("k.1", "session_refresh")).Get());
        when_answered(shell.host, main.log, 1, main.window, [log = main.log] {
            EXPECT_EQ(log->posted, std::vector<std::string>{R"({"id":"k.1","ok":true,"value":{"args":{}}})"});
        });
        return {};
    }));
}

TEST(WebView2Page, TopLevelNavigationsFollowThePolicy) {
    Shell shell;
    struct Case {
        std::string url;
        bool cancelled;
    };
    // A subdomain of the first in-app domain: not the web app's own address, but one that the
    // window may go to.
    const std::string sign_in = "https://login." + std::string(config::IN_APP_DOMAINS[0]) + "/authorize";
    // The close address counts only when it matches exactly: with a slash added it is an ordinary
    // address and is not cancelled. Other sites, mailto and tel also stay uncancelled here, unlike
    // in a request for a new window, where they can go to the system.
    std::vector<Case> cases = {
        {APP + "ledger", false},
        {sign_in, false},
        {"https://example.org/", false},
        {"mailto:post@example.org", false},
        {"tel:+4712345678", false},
        {std::string(shell::SHELL_CLOSE_URL) + "/", false},
        {std::string(shell::SHELL_CLOSE_URL), true},
    };
    bool popup_closed = false;
    ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
        auto main = shell.open("main");
        // Each navigation gets its own id, as the engine gives them, so no case is taken for a
        // continuation of the one before.
        UINT64 id = 1;
        for (const auto& one : cases) {
            auto args = make<fake::NavigationStartingArgs>(one.url, id++);
            on_navigation_starting(main.log->page(), args.Get());
            EXPECT_EQ(args->cancel, one.cancelled ? TRUE : FALSE) << one.url;
        }
        EXPECT_TRUE(shell.host.opened.empty()) << "a navigation is never handed to the system";
        EXPECT_TRUE(main.window->is_open()) << "the main window ignores the close address";

        // A popup's page navigating to the close address closes the popup, and loads nothing.
        auto popup = shell.open("popup-test");
        // The watcher sees other events of the popup as well and passes over them, so that only
        // the close request counts.
        popup.window->watch_events([&, main](Window&, const WindowEvent& event) {
            if (!std::holds_alternative<WindowCloseRequested>(event)) return;
            popup_closed = true;
            // Runs once the window is gone.
            shell.host.post([&, main] {
                EXPECT_FALSE(shell.host.find_window("popup-test"));
                // The main window is closed only from here, which keeps the loop running until the
                // popup's close has been seen.
                main.window->request_close();
            });
        });
        auto close = make<fake::NavigationStartingArgs>(std::string(shell::SHELL_CLOSE_URL), 50);
        on_navigation_starting(popup.log->page(), close.Get());
        // The cancel has to be set before the handler returns, while the popup itself goes later,
        // through the loop.
        EXPECT_EQ(close->cancel, TRUE);
        return {};
    }));
    // Set from the loop, so it can be checked only after the run.
    EXPECT_TRUE(popup_closed);
}

TEST(WebView2Page, TheFailurePagesOwnNavigationIsNotAskedOfThePolicy) {
    Shell shell;
    std::vector<std::string> asked;
    ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
        auto builder = shell::build_shell_window(shell.app, "main", APP);
        // This policy replaces the shell's and refuses everything, so being asked would show
        // twice: in asked and as a cancelled navigation.
        builder.on_navigation = [&](std::string_view url) {
            asked.emplace_back(url);
            return NavigationDecision::Deny;
        };
        auto window = *shell.host.build_window(std::move(builder));
        auto log = shell.environment->deliver();
        log->finish_scripts();
        EXPECT_TRUE(window->show_failure_page("<p>down</p>"));
        EXPECT_EQ(log->failure_html, "<p>down</p>");
        auto own = make<fake::NavigationStartingArgs>("about:blank", 3);
        on_navigation_starting(log->page(), own.Get());
        EXPECT_EQ(own->cancel, FALSE);
        auto next = make<fake::NavigationStartingArgs>(APP, 4);
        // The exemption covers the failure page's own navigation and not the one after it: the
        // next address goes to the policy again and is refused.
        on_navigation_starting(log->page(), next.Get());
        EXPECT_EQ(next->cancel, TRUE);
        window->request_close();
        return {};
    }));
    EXPECT_EQ(asked, std::vector<std::string>{APP});
}

TEST(WebView2Page, AnAcceptedPopupGetsItsWindowAndWebviewBeforeTheRequestCompletes) {
    Shell shell;
    ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
        auto main = shell.open("main");
        // Read before the request is made, since building the popup takes the number. With the
        // counter at 7 the label is popup-7.
        auto label = "popup-" + std::to_string(shell::NEXT_POPUP_ID.load());
        auto args = make<fake::NewWindowArgs>(APP + "report");
        // The page asks in units of 1/96 inch, which are scaled to the window's DPI below.
        args->features->size = std::pair<UINT32, UINT32>{500, 400};
        args->features->position = std::pair<UINT32, UINT32>{30, 40};
        on_new_window_requested(main.log->page(), args.Get());

        auto popup = shell.host.find_window(label);
        EXPECT_TRUE(popup) << "the popup window is built at once";
        EXPECT_EQ(args->deferrals_taken, 1);
        EXPECT_EQ(args->deferral->completed, 0) << "the request waits for the popup's webview";
        EXPECT_EQ(shell.environment->requests.size(), 1u);
        EXPECT_EQ(popup->title(), config::PRODUCT_NAME);
        HWND handle = static_cast<Win32Window&>(*popup).handle();
        // At 96 DPI the scale is 1. At 144 DPI it is 1.5, so the requested 500 by 400 becomes 750
        // by 600 pixels and the position 30, 40 becomes 45, 60.
        double scale = GetDpiForWindow(handle) / 96.0;
        // The size applies to the client area, while the position, checked next, is that of the
        // outer frame.
        EXPECT_EQ(popup->physical_inner_size(), (PhysicalSize{static_cast<std::uint32_t>(500 * scale),
                                                              static_cast<std::uint32_t>(400 * scale)}));
        RECT frame{};
        GetWindowRect(handle, &frame);
        EXPECT_EQ(frame.left, static_cast<LONG>(30 * scale));
        EXPECT_EQ(frame.top, static_cast<LONG>(40 * scale));
        // An owned window would always stay above the main window and be hidden when that one is
        // minimised.
        EXPECT_EQ(GetWindow(handle, GW_OWNER), nullptr) << "an unowned top-level window";

        auto log = shell.environment->deliver();
        EXPECT_EQ(log->scripts.size(), 3u);
        EXPECT_EQ(args->deferral->completed, 0) << "not before the popup's scripts are in";
        EXPECT_EQ(args->new_window, nullptr);
        log->finish_scripts();
        EXPECT_EQ(args->new_window, log.get()) << "the popup's webview is the request's new window";
        // The new window must be set before the deferral completes, because that is when the
        // engine takes it from the arguments. "handled" is absent, as the request has been
        // accepted.
        EXPECT_EQ(args->steps, (std::vector<std::string>{"new window", "complete"}));
        EXPECT_EQ(log->calls, (std::vector<std::string>{"visible"}))
            << "the engine loads the request, not the shell";

        // The popup's title follows its page; the main window's does not.
        log->page().title_changed("Innlogging");
        // Both pages report a title, but only the popup's builder passes it on, so the main
        // window's title stays empty.
        main.log->page().title_changed("Regnskap");
        EXPECT_EQ(popup->title(), "Innlogging");
        EXPECT_EQ(main.window->title(), "");
        popup->request_close();
        main.window->request_close();
        return {};
    }));
}

TEST(WebView2Page, RefusedRequestsAreHandledWithNothingOpened) {
    Shell shell;
    // A requested address and what the system should be asked to open for it. An empty list means
    // that the request is simply dropped.
    struct Case {
        std::string url;
        std::vector<std::string> opened;  // handed to the system
    };
    // Script, data and file addresses go nowhere, not even to the system. A web page of another
    // site and a mail address are handed over with their text unchanged.
    std::vector<Case> cases = {
        {"javascript:alert(1)", {}},
        {"data:text/html,<p>x</p>", {}},
        {"file:///C:/Windows/win.ini", {}},
        {"https://example.org/page", {"https://example.org/page"}},
        {"mailto:post@example.org", {"mailto:post@example.org"}},
    };
    ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
        auto main = shell.open("main");
        for (const auto& one : cases) {
            // Cleared for each case, so that the comparison sees only what this request handed
            // over.
            shell.host.opened.clear();
            auto args = make<fake::NewWindowArgs>(one.url);
            on_new_window_requested(main.log->page(), args.Get());
            // The deferral is completed for a refused request too, since the engine would
            // otherwise keep waiting for an answer. handled comes first, so that no window of the
            // engine's own appears.
            EXPECT_EQ(args->steps, (std::vector<std::string>{"handled", "complete"})) << one.url;
            EXPECT_EQ(args->handled, TRUE) << one.url;
            EXPECT_EQ(args->deferral->completed, 1) << one.url;
            EXPECT_EQ(shell.host.opened, one.opened) << one.url;
        }
        // The main window's own request was answered in open, so an entry here could only come
        // from a refused popup.
        EXPECT_TRUE(shell.environment->requests.empty()) << "no webview was made";
        main.window->request_close();
        return {};
    }));
}

// Refuses every window the calling thread tries to create while it lives.
class WindowsRefused {
public:
    WindowsRefused()
        : hook_(SetWindowsHookExW(
              WH_CBT,
              [](int code, WPARAM wparam, LPARAM lparam) -> LRESULT {
                  return code == HCBT_CREATEWND ? 1 : CallNextHookEx(nullptr, code, wparam, lparam);
              },
              nullptr, GetCurrentThreadId())) {}
    ~WindowsRefused() {
        if (hook_) UnhookWindowsHookEx(hook_);
    }
    WindowsRefused(const WindowsRefused&) = delete;
    WindowsRefused& operator=(const WindowsRefused&) = delete;
    [[nodiscard]] bool installed() const { return hook_ != nullptr; }

private:
    HHOOK hook_;
};

TEST(WebView2Page, ARequestForAPopupWhoseWindowCannotBeMadeIsRefusedOnce) {
    Shell shell;
    ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
        auto main = shell.open("main");
        auto label = "popup-" + std::to_string(shell::NEXT_POPUP_ID.load());
        auto args = make<fake::NewWindowArgs>(APP + "report");
        {
            WindowsRefused refused;
            if (!refused.installed()) return std::unexpected("no hook: " + error_text(GetLastError()));
            on_new_window_requested(main.log->page(), args.Get());
        }
        EXPECT_EQ(shell.host.find_window(label), nullptr) << "no window was made";
        EXPECT_TRUE(shell.environment->requests.empty());
        EXPECT_EQ(args->steps, (std::vector<std::string>{"handled", "complete"}));
        EXPECT_EQ(args->deferral->completed, 1);
        main.window->request_close();
        return {};
    }));
}

TEST(WebView2Page, AnEmptyRequestOpensABlankPopupAndAPopupClosedEarlyRefusesItsRequest) {
    Shell shell;
    ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
        auto main = shell.open("main");
        auto label = "popup-" + std::to_string(shell::NEXT_POPUP_ID.load());
        auto blank = make<fake::NewWindowArgs>("");
        on_new_window_requested(main.log->page(), blank.Get());
        auto popup = shell.host.find_window(label);
        EXPECT_TRUE(popup) << "an empty URL is about:blank, a popup";
        // The request names no size, so the shell's default applies, scaled by the DPI: a width of
        // 800 would be 1200 pixels at 144 DPI.
        EXPECT_EQ(
            popup->physical_inner_size()->width,
            static_cast<std::uint32_t>(shell::POPUP_INNER_SIZE.width *
                                       GetDpiForWindow(static_cast<Win32Window&>(*popup).handle()) / 96.0));

        // Closed before its webview arrived: the page's request is refused, once.
        popup->watch_events([&, blank, main](Window&, const WindowEvent& event) {
            if (!std::holds_alternative<WindowCloseRequested>(event)) return;
            // Posted, so that the close has been carried out before the request is looked at.
            shell.host.post([&, blank, main] {
                EXPECT_EQ(blank->steps, (std::vector<std::string>{"handled", "complete"}));
                // The engine may still answer a request whose window is gone. The late controller
                // gets a close and nothing else: it is not shown and nothing is loaded in it.
                auto late = shell.environment->deliver();
                EXPECT_EQ(late->calls, std::vector<std::string>{"close"});
                // Still 1, so the late webview did not complete the deferral a second time.
                EXPECT_EQ(blank->deferral->completed, 1);
                main.window->request_close();
            });
        });
        popup->request_close();
        return {};
    }));
}

TEST(WebView2Page, DownloadsKeepTheProposedPathAndAreRevealedWhenComplete) {
    testing::CapturedLog captured;
    Shell shell;
    const std::wstring proposed = L"C:\\users\\merrowin\\Downloads\\invoice (1).pdf";
    const std::wstring resumed_path = L"C:\\users\\merrowin\\Downloads\\ledger.pdf";
    bool watched_on = false;
    std::shared_ptr<Window> main_window;
    ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
        auto main = shell.open("main");
        main_window = main.window;
        auto& page = main.log->page();

        auto interrupted = make<fake::DownloadOperation>(APP + "files/broken.pdf", proposed);
        auto started = make<fake::DownloadStartingArgs>(interrupted, proposed);
        on_download_starting(page, started.Get());
        EXPECT_EQ(started->handled, TRUE) << "no engine download interface";
        EXPECT_EQ(started->cancel, FALSE);
        EXPECT_FALSE(started->path_changed) << "the engine's proposal is kept";
        EXPECT_TRUE(interrupted->watched());
        interrupted->change_state(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
        EXPECT_FALSE(interrupted->watched()) << "the watch ends with the download";
        EXPECT_EQ(interrupted->removed, 1);

        // One the engine resumes by itself is watched on, and revealed once it completes.
        auto resumed = make<fake::DownloadOperation>(APP + "files/ledger.pdf", resumed_path);
        resumed->can_resume = TRUE;
        on_download_starting(page, make<fake::DownloadStartingArgs>(resumed, resumed_path).Get());
        resumed->change_state(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
        watched_on = resumed->watched();
        EXPECT_TRUE(watched_on) << "the engine may still resume it";
        auto lines = captured.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "[merrowin_desktop][WARN] a download was interrupted: NETWORK_FAILED"),
                  2)
            << "both interruptions, with their reason";
        resumed->change_state(COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS);
        resumed->change_state(COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
        EXPECT_FALSE(resumed->watched());
        EXPECT_EQ(resumed->removed, 1);

        auto operation = make<fake::DownloadOperation>(APP + "files/invoice.pdf", proposed);
        auto args = make<fake::DownloadStartingArgs>(operation, proposed);
        on_download_starting(page, args.Get());
        EXPECT_EQ(args->handled, TRUE);
        operation->change_state(COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS);
        EXPECT_TRUE(operation->watched()) << "still in progress";
        // It ends after its window has closed: the end is still reported.
        main.window->watch_events([&, operation](Window&, const WindowEvent& event) {
            if (!std::holds_alternative<WindowCloseRequested>(event)) return;
            shell.host.post([&, operation] {
                EXPECT_FALSE(shell.host.find_window("main"));
                operation->change_state(COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
                EXPECT_EQ(operation->removed, 1);
            });
        });
        main.window->request_close();
        return {};
    }));
    // The reveal runs on the blocking pool and comes back through the loop.
    ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
        auto keep = shell.open("main-again");
        auto check = [&, keep] {
            // A resumed download whose watch ended at its interruption is never revealed.
            if (shell.host.revealed.size() < (watched_on ? 2u : 1u)) return;
            // From the blocking pool, in either order.
            auto revealed = shell.host.revealed;
            std::sort(revealed.begin(), revealed.end());
            EXPECT_EQ(revealed, (std::vector<std::filesystem::path>{std::filesystem::path(proposed),
                                                                    std::filesystem::path(resumed_path)}))
                << "each completed download once, at its finish path; the interrupted one is not revealed";
            keep.window->request_close();
        };
        shell.host.on_reveal = check;
        check();
        return {};
    }));
}

TEST(WebView2Page, FailedNavigationsAreSortedByKind) {
    // Every status of the SDK's header, by its name: a certificate's failure is never retried as
    // an unreachable page, only a cancel is quiet, and each status has a name of its own in the log.
    std::set<std::string> names;
    for (int value = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
         value <= COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED; ++value) {
        auto status = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(value);
        std::string name = web_error_name(status);
        EXPECT_TRUE(names.insert(name).second) << "two statuses logged as " << name;
        EXPECT_EQ(name.starts_with("web error"), status == COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN) << name;
        LoadFailureKind expected = name.find("CERTIFICATE") != std::string::npos ? LoadFailureKind::Insecure
                                   : name == "OPERATION_CANCELED"                ? LoadFailureKind::Cancelled
                                                                  : LoadFailureKind::Unreachable;
        EXPECT_EQ(failure_kind(status), expected) << name;
    }

    // Through a window and the shell's recovery: what the user sees for each.
    Shell shell;
    bool norwegian = language::prefers_norwegian();
    struct Case {
        std::string name;
        bool success;
        COREWEBVIEW2_WEB_ERROR_STATUS status;
        int http_status;
        std::optional<shell::FailureReason> page;
    };
    std::vector<Case> cases = {
        {"a page", true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200, std::nullopt},
        {"a server's own error page", false, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 404, std::nullopt},
        {"cancelled", false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0, std::nullopt},
        {"unreachable", false, COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, 0,
         shell::FailureReason::Unreachable},
        {"insecure", false, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, 0,
         shell::FailureReason::Insecure},
    };
    ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
        UINT64 id = 100;
        for (const auto& one : cases) {
            auto opened = shell.open("failing-" + std::to_string(id));
            auto target = APP + "page-" + std::to_string(id);
            on_navigation_starting(opened.log->page(), make<fake::NavigationStartingArgs>(target, id).Get());
            on_navigation_completed(
                opened.log->page(),
                make<fake::NavigationCompletedArgs>(id, one.success, one.status, one.http_status).Get());
            if (one.page) {
                EXPECT_EQ(opened.log->calls.back(), "failure page") << one.name;
                EXPECT_EQ(opened.log->failure_html, shell::failure_page_html(*one.page, target, norwegian))
                    << one.name;
                EXPECT_EQ(opened.window->url(), target) << one.name;
            } else {
                EXPECT_NE(opened.log->calls.back(), "failure page") << one.name;
            }
            ++id;
            opened.window->request_close();
        }
        return {};
    }));
}

TEST(WebView2Page, AnEndedRenderProcessReloadsOnceThenShowsTheFailurePage) {
    Shell shell;
    bool norwegian = language::prefers_norwegian();
    ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
        auto main = shell.open("main");
        auto& page = main.log->page();
        // One object serves both crashes, because the handler only reads from it.
        auto crashed = make<fake::ProcessFailedArgs>(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                                                     COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED);
        // Processes the engine replaces itself change nothing.
        on_process_failed(page,
                          make<fake::ProcessFailedArgs>(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED,
                                                        COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED)
                              .Get());
        on_process_failed(
            page, make<fake::ProcessFailedArgs>(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
                                                COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE)
                      .Get());
        // Still just the two calls from opening the window, so neither report led to a reload.
        EXPECT_EQ(main.log->calls, (std::vector<std::string>{"visible", "navigate " + APP}));
        on_process_failed(page, crashed.Get());
        EXPECT_EQ(main.log->calls.back(), "navigate " + APP) << "loaded again";
        // The count is what shows the reload: the first load left the same text as the last entry,
        // so that entry alone would look the same without one.
        EXPECT_EQ(main.log->calls.size(), 3u);
        // The second crash follows at once, so a reload would risk an endless round of crashes.
        // The failure page breaks it.
        on_process_failed(page, crashed.Get());
        EXPECT_EQ(main.log->calls.back(), "failure page") << "a second end within 30 s";
        EXPECT_EQ(main.log->failure_html,
                  shell::failure_page_html(shell::FailureReason::Crashed, APP, norwegian));
        main.window->request_close();
        return {};
    }));
}

TEST(WebView2Page, AnEndedBrowserProcessGetsTheWindowANewWebviewAtItsPage) {
    Shell shell;
    std::shared_ptr<ControllerLog> first;
    ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
        auto main = shell.open("main");
        first = main.log;
        // Moves the shown page away from the first address, so the new webview's navigation shows
        // which of the two the shell goes back to.
        main.log->source = APP + "ledger";
        on_process_failed(main.log->page(), make<fake::ProcessFailedArgs>(
                                                COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED,
                                                COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED)
                                                .Get());
        // The old controller is replaced through the loop and not inside the engine's event, so
        // the checks are posted behind that work.
        shell.host.post([&, main] {
            EXPECT_EQ(first->calls.back(), "close");
            if (shell.environment->requests.size() != 1) {
                // This callback cannot return an error to run, so the failure is added here. The
                // window must be closed all the same, or the run would not end.
                ADD_FAILURE() << "no new webview for the window";
                main.window->request_close();
                return;
            }
            auto second = shell.environment->deliver();
            EXPECT_EQ(second->calls, std::vector<std::string>{"visible"});
            // The new webview has none of the old one's scripts. They are put in again, and the
            // page waits for them as it did the first time.
            second->finish_scripts();
            EXPECT_EQ(second->calls.back(), "navigate " + APP + "ledger");
            main.window->request_close();
        });
        return {};
    }));
}

TEST(WebView2Page, ShellKeysAreTakenFromThePageAndActOnTheWindow) {
    const KeyModifiers none{};
    const KeyModifiers control{.control = true};
    // The keys are named by the characters they type: the system's keyboard layout says which key,
    // and whether with Shift ("+" on a US keyboard). Alt with Ctrl is AltGr, which types other
    // characters on many layouts.
    struct Typed {
        wchar_t character;
        Shortcut shortcut;
    };
    for (auto [character, shortcut] : std::vector<Typed>{{L'r', Shortcut::Reload},
                                                         {L'p', Shortcut::Print},
                                                         {L'+', Shortcut::ZoomIn},
                                                         {L'=', Shortcut::ZoomIn},
                                                         {L'-', Shortcut::ZoomOut},
                                                         {L'0', Shortcut::ZoomReset}}) {
        SHORT typed = VkKeyScanW(character);
        ASSERT_NE(typed, -1) << static_cast<char>(character);
        UINT key = LOBYTE(typed);
        bool shift = (HIBYTE(typed) & 1) != 0;
        EXPECT_EQ(shortcut_for(key, {.control = true, .shift = shift}), shortcut)
            << static_cast<char>(character);
        EXPECT_EQ(shortcut_for(key, {.shift = shift}), std::nullopt) << static_cast<char>(character);
        EXPECT_EQ(shortcut_for(key, {.control = true, .shift = shift, .alt = true}), std::nullopt)
            << static_cast<char>(character);
    }
    // F5 alone, and the number pad's keys for the same characters.
    EXPECT_EQ(shortcut_for(VK_F5, none), Shortcut::Reload);
    EXPECT_EQ(shortcut_for(VK_F5, control), std::nullopt);
    EXPECT_EQ(shortcut_for(VK_ADD, control), Shortcut::ZoomIn);
    EXPECT_EQ(shortcut_for(VK_SUBTRACT, control), Shortcut::ZoomOut);
    EXPECT_EQ(shortcut_for(VK_NUMPAD0, control), Shortcut::ZoomReset);

    Shell shell;
    std::shared_ptr<ControllerLog> log;
    ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
        auto main = shell.open("main");
        log = main.log;
        auto& page = log->page();
        auto released = make<fake::AcceleratorKeyArgs>(COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP, 'P');
        on_accelerator_key_pressed(page, released.Get(), control);
        EXPECT_EQ(released->handled, FALSE) << "only key presses";
        auto typed = make<fake::AcceleratorKeyArgs>(COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, 'P');
        on_accelerator_key_pressed(page, typed.Get(), none);
        EXPECT_EQ(typed->handled, FALSE) << "the page's own keys";
        for (auto [key, modifiers] : std::vector<std::pair<UINT, KeyModifiers>>{
                 {'P', control}, {VK_F5, none}, {VK_OEM_PLUS, control}}) {
            auto args = make<fake::AcceleratorKeyArgs>(COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, key);
            on_accelerator_key_pressed(page, args.Get(), modifiers);
            EXPECT_EQ(args->handled, TRUE) << key;
        }
        EXPECT_EQ(log->calls.size(), 2u) << "the work waits for the loop, not the engine's event";
        // Ctrl+wheel zooms in the engine first; the shell's zoom follows a step that way.
        page.zoom_changed(1.25);
        shell.host.post([&, main] { main.window->request_close(); });
        return {};
    }));
    EXPECT_EQ(log->calls, (std::vector<std::string>{"visible", "navigate " + APP, "print", "reload",
                                                    "zoom 1.100000", "zoom 1.250000", "close"}));
    EXPECT_DOUBLE_EQ(shell.app.settings.zoom, 1.25);
}

}  // namespace
}  // namespace merrowin::platform::win32
