// The shell's WebView2 controller under Wine: real windows of the real host get their webviews
// from the WebView2 environment wrapper (webview2_environment.h) over stand-ins of the engine's
// objects (fake_webview2_engine.h), so what the controller subscribes, where, and until when is
// seen from the engine's side. Events are raised on the stand-ins as the engine raises them and
// reach the shell's own rules (build_shell_window, the permission table, the navigation policy,
// popups, downloads, recovery, keys and zoom).
// Asio (through the shell) needs winsock2.h before windows.h.
#include <winsock2.h>

#include "platform/win32/webview2_environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "fake_webview2.h"
#include "fake_webview2_engine.h"
#include "lib/navigation/navigation.h"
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

// Page addresses in the tests are made by appending to this, as in APP + "report".
const std::string APP = config::web_app_url().href();

// What the controller subscribes when the runtime has every interface the shell asks for.
const std::map<std::string, int> WEBVIEW_EVENTS = {
    {"ContentLoading", 1},
    {"DocumentTitleChanged", 1},
    {"LaunchingExternalUriScheme", 1},
    {"DownloadStarting", 1},
    {"NavigationCompleted", 1},
    {"NavigationStarting", 1},
    {"NewWindowRequested", 1},
    {"ProcessFailed", 1},
    {"ServerCertificateErrorDetected", 1},
    {"WebMessageReceived", 1},
};
// Kept apart from the webview's events because these two are subscribed on the controller, which
// has its own event record.
const std::map<std::string, int> CONTROLLER_EVENTS = {{"AcceleratorKeyPressed", 1}, {"ZoomFactorChanged", 1}};

// The shell on the Win32 host over the WebView2 wrapper of a stand-in environment.
struct Shell {
    // Members are built in this order: the host's factory copies engine, app refers to host, and
    // the constructor needs both host and app.
    ComPtr<fake::Environment> engine = make<fake::Environment>();
    RecordingHost host{[engine = engine](EnvironmentCreated created) { created(webview2_environment(engine)); }};
    // ECHO is the one command on offer. The span only points at it and does not own it.
    shell::App app{.host = host, .downloads = {}, .commands = std::span<const shell::Command>(&ECHO, 1)};
    // Addresses the navigation policy was asked about, by window.
    std::map<std::string, std::vector<std::string>> asked;

    Shell() { install_commands(host, app); }

    struct Opened {
        std::string label;
        std::shared_ptr<Window> window;
        ComPtr<fake::Controller> controller;
        ComPtr<fake::WebView> webview;
    };
    // A shell window whose webview (claiming `claims`) has arrived with its start-up scripts in.
    Opened open(const std::string& label, std::vector<IID> claims = fake::every_webview_interface()) {
        auto builder = shell::build_shell_window(app, label, APP);
        // As a popup's (open_popup): the title follows the page.
        builder.on_title_changed = [](Window& window, std::string_view title) { window.set_title(title); };
        // policy copies the shell's own rule before the assignment replaces it, so the wrapper
        // calls that rule and not itself. It notes the address and passes the decision on
        // unchanged.
        builder.on_navigation = [this, label, policy = builder.on_navigation](std::string_view url) {
            asked[label].emplace_back(url);
            return policy(url);
        };
        // The window has to be built before deliver, since building it is what leaves the
        // controller request that deliver answers.
        auto window = host.build_window(std::move(builder));
        EXPECT_TRUE(window) << (window ? "" : window.error());
        auto controller = engine->deliver(std::move(claims));
        // The shell holds the first page back until its scripts are reported in, so a window from
        // open has already had its first navigate call.
        controller->webview->finish_scripts();
        return {label, *window, controller, controller->webview};
    }
};

// Every handler the shell gives the engine is deleted with its last reference, and what it holds
// goes with it (a handler made with MinGW-w64's ComPtr::Attach kept one reference for ever).
TEST(WebView2Controller, AHandlerGoesWithItsLastReference) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    auto handler = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        [held = std::move(held)](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> engine_copy = handler;
    handler.Reset();
    EXPECT_FALSE(watch.expired()) << "the engine's reference keeps it";
    engine_copy.Reset();
    EXPECT_TRUE(watch.expired()) << "deleted with its last reference";
}

TEST(WebView2Controller, AWebviewGetsTheShellsSettingsAndItsPageOnlyOnceItsScriptsAreIn) {
    for (bool developer_tools : {false, true}) {
        Shell shell;
        // The checks run in the host's start-up callback. Returning an error makes run fail with
        // that text, and closing the window is what lets a good run return.
        ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
            auto builder = shell::build_shell_window(shell.app, "main", APP);
            builder.developer_tools = developer_tools;
            auto window = *shell.host.build_window(std::move(builder));
            // Stops here with an error, because requests[0] below would read past the end of an
            // empty vector.
            if (shell.engine->requests.size() != 1) return std::unexpected("no controller asked for");
            HWND handle = static_cast<Win32Window&>(*window).handle();
            EXPECT_EQ(shell.engine->requests[0].window, handle);
            auto controller = shell.engine->deliver();
            auto& settings = *controller->webview->settings.Get();
            EXPECT_EQ(settings.status_bar, FALSE);
            EXPECT_EQ(settings.host_objects, FALSE);
            EXPECT_EQ(settings.developer_tools, developer_tools ? TRUE : FALSE);
            EXPECT_EQ(settings.built_in_error_page, FALSE);
            RECT client{};
            GetClientRect(handle, &client);
            EXPECT_TRUE(EqualRect(&controller->bounds, &client));
            // The bounds are kept in a field of their own and not in calls, so being shown is the
            // one entry expected here, although the controller has been sized as well.
            EXPECT_EQ(controller->calls, std::vector<std::string>{"visible"});

            auto& webview = *controller->webview.Get();
            if (webview.scripts.size() != 3)
                return std::unexpected("scripts: " + std::to_string(webview.scripts.size()));
            EXPECT_EQ(webview.scripts[0], page_bridge_script(BridgeTransport::WebMessages));
            EXPECT_TRUE(webview.calls.empty()) << "nothing loads before the scripts are in";
            // Reports every pending script as done, and that sets off the navigation. The empty
            // list before and the single entry after show that nothing else does.
            webview.finish_scripts();
            EXPECT_EQ(webview.calls, std::vector<std::string>{"navigate " + APP});
            window->request_close();
            return {};
        })) << developer_tools;
    }
}

TEST(WebView2Controller, APopupWhoseWebviewCannotBeMadeRefusesThePagesRequestOnce) {
    // One way for the popup's webview to fail. If the call itself is refused, no completion ever
    // follows, so answered is then empty.
    struct Failure {
        std::string name;
        HRESULT refused;                  // by CreateCoreWebView2Controller at once
        std::optional<HRESULT> answered;  // later, by its completion
        bool without_webview;             // a controller that has no webview
    };
    // The failure comes at three different points: in the call, in a completion with an error
    // code, and in a completion that reports success but brings a controller without a webview.
    std::vector<Failure> failures = {
        {"refused at once", E_OUTOFMEMORY, std::nullopt, false},
        {"failed later", S_OK, E_ABORT, false},
        {"no webview in the controller", S_OK, S_OK, true},
    };
    for (const auto& failure : failures) {
        Shell shell;
        auto request = make<fake::NewWindowArgs>(APP + "report");
        // Made for each case but handed over only in the third, so in the other two its calls must
        // stay empty.
        ComPtr<fake::Controller> empty = make<fake::Controller>(nullptr);
        ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
            auto main = shell.open("main");
            // The label comes from the counter's next value, so it has to be read before the event
            // is raised, which uses that number up. With the counter at 4 the popup is popup-4.
            auto popup = "popup-" + std::to_string(shell::NEXT_POPUP_ID.load());
            // Set only after the main window has its webview, so that the refusal meets the popup
            // alone.
            shell.engine->refuse = failure.refused;
            main.webview->events.raise<ICoreWebView2NewWindowRequestedEventHandler>(
                "NewWindowRequested", main.webview.Get(), request.Get());
            if (failure.answered) {
                if (shell.engine->requests.size() != 1) return std::unexpected("no controller asked for");
                shell.engine->answer(*failure.answered, failure.without_webview ? empty : nullptr);
            }
            EXPECT_TRUE(shell.engine->requests.empty()) << failure.name;
            // The order counts: the engine acts on the arguments when the deferral completes, so
            // handled must be set before that. Without it the engine would go on to open a window
            // of its own.
            EXPECT_EQ(request->steps, (std::vector<std::string>{"handled", "complete"})) << failure.name;
            EXPECT_EQ(request->deferral->completed, 1) << failure.name;
            // The close the failure posted is a window message: work posted from the loop's next
            // batch is woken by a message posted after it, so it runs once the close is done.
            shell.host.post([&, popup] {
                shell.host.post([&, popup] {
                    EXPECT_EQ(shell.host.find_window(popup), nullptr)
                        << failure.name << ": the empty popup closed";
                    // The popup is tried too, because if it had wrongly stayed open, the run would
                    // never end and the test would hang instead of failing.
                    for (const auto& label : {std::string("main"), popup}) {
                        if (auto window = shell.host.find_window(label)) window->request_close();
                    }
                });
            });
            return {};
        })) << failure.name;
        // Even a controller that is of no use has to be closed by whoever received it, and only
        // once.
        EXPECT_EQ(empty->calls,
                  failure.without_webview ? std::vector<std::string>{"close"} : std::vector<std::string>{})
            << failure.name;
    }
}

TEST(WebView2Controller, EachEventTheShellHandlesIsSubscribedOnceOnItsObjectAndReachesTheShell) {
    Shell shell;
    using Opened = Shell::Opened;
    struct Case {
        std::string event;
        // The window it is raised in: the main one for a command (the permission table's), else a
        // popup of its own (whose title and close address the shell handles), so that the rules'
        // effects do not meet.
        std::string window;
        // Raises the event on the stand-in and returns how many handlers it reached.
        std::function<int(Opened&)> raise;
        // What the shell's rule did, once the loop has run the work it posted.
        std::function<void(Opened&)> check;
    };
    const std::string external = "https://example.org/page";
    const std::string close_url(shell::SHELL_CLOSE_URL);
    auto close = make<fake::NavigationStartingArgs>(close_url, 5);
    auto popup_request = make<fake::NewWindowArgs>(external);
    auto download = make<fake::DownloadStartingArgs>(
        make<fake::DownloadOperation>(APP + "invoice.pdf", L"C:\\Downloads\\invoice.pdf"),
        L"C:\\Downloads\\invoice.pdf");
    auto certificate = make<fake::CertificateErrorArgs>();
    auto key = make<fake::AcceleratorKeyArgs>(COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, VK_F5);
    auto scheme = make<fake::ExternalSchemeArgs>("search-ms:query=invoice");
    std::vector<Case> cases = {
        {"WebMessageReceived", "main",
         [&](Opened& at) {
             return at.webview->events.raise<ICoreWebView2WebMessageReceivedEventHandler>(
                 "WebMessageReceived", at.webview.Get(),
                 make<fake::WebMessageArgs>(APP, request("k.1", "session_refresh", R"({"a":1})")).Get());
         },
         [&](Opened& at) {
             EXPECT_EQ(at.webview->posted,
                       std::vector<std::string>{R"({"id":"k.1","ok":true,"value":{"args":{"a":1}}})"});
         }},
        {"NavigationStarting", "popup-NavigationStarting",
         [&](Opened& at) {
             return at.webview->events.raise<ICoreWebView2NavigationStartingEventHandler>(
                 "NavigationStarting", at.webview.Get(), close.Get());
         },
         [&](Opened& at) {
             EXPECT_EQ(shell.asked[at.label], std::vector<std::string>{close_url});
             EXPECT_EQ(close->cancel, TRUE);
             EXPECT_FALSE(at.window->is_open()) << "the close address closes a popup";
         }},
        {"NavigationCompleted", "popup-NavigationCompleted",
         [&](Opened& at) {
             at.webview->events.raise<ICoreWebView2NavigationStartingEventHandler>(
                 "NavigationStarting", at.webview.Get(),
                 make<fake::NavigationStartingArgs>(APP + "x", 6).Get());
             return at.webview->events.raise<ICoreWebView2NavigationCompletedEventHandler>(
                 "NavigationCompleted", at.webview.Get(),
                 make<fake::NavigationCompletedArgs>(6, false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT,
                                                     0)
                     .Get());
         },
         [&](Opened& at) {
             EXPECT_EQ(at.webview->calls.back(), "navigate to string") << "the failure page";
             EXPECT_EQ(at.window->url(), APP + "x");
         }},
        {"DocumentTitleChanged", "popup-DocumentTitleChanged",
         [&](Opened& at) {
             at.webview->title = "Innlogging";
             return at.webview->events.raise<ICoreWebView2DocumentTitleChangedEventHandler>(
                 "DocumentTitleChanged", at.webview.Get(), static_cast<IUnknown*>(nullptr));
         },
         [&](Opened& at) { EXPECT_EQ(at.window->title(), "Innlogging"); }},
        {"NewWindowRequested", "popup-NewWindowRequested",
         [&](Opened& at) {
             return at.webview->events.raise<ICoreWebView2NewWindowRequestedEventHandler>(
                 "NewWindowRequested", at.webview.Get(), popup_request.Get());
         },
         [&](Opened&) {
             EXPECT_EQ(popup_request->handled, TRUE);
             EXPECT_EQ(popup_request->deferral->completed, 1);
             EXPECT_EQ(shell.host.opened, std::vector<std::string>{external})
                 << "another site goes to the system";
         }},
        {"DownloadStarting", "popup-DownloadStarting",
         [&](Opened& at) {
             return at.webview->events.raise<ICoreWebView2DownloadStartingEventHandler>(
                 "DownloadStarting", at.webview.Get(), download.Get());
         },
         [&](Opened&) {
             EXPECT_EQ(download->handled, TRUE) << "no engine download interface";
             EXPECT_TRUE(download->operation->watched());
         }},
        {"ServerCertificateErrorDetected", "popup-ServerCertificateErrorDetected",
         [&](Opened& at) {
             return at.webview->events.raise<ICoreWebView2ServerCertificateErrorDetectedEventHandler>(
                 "ServerCertificateErrorDetected", at.webview.Get(), certificate.Get());
         },
         [&](Opened&) {
             EXPECT_EQ(certificate->action, COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL)
                 << "never continued";
         }},
        {"LaunchingExternalUriScheme", "popup-LaunchingExternalUriScheme",
         [&](Opened& at) {
             return at.webview->events.raise<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
                 "LaunchingExternalUriScheme", at.webview.Get(), scheme.Get());
         },
         [&](Opened&) { EXPECT_EQ(scheme->cancel, TRUE) << "no prompt, no other program"; }},
        {"ProcessFailed", "popup-ProcessFailed",
         [&](Opened& at) {
             return at.webview->events.raise<ICoreWebView2ProcessFailedEventHandler>(
                 "ProcessFailed", at.webview.Get(),
                 make<fake::ProcessFailedArgs>(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                                               COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED)
                     .Get());
         },
         [&](Opened& at) {
             EXPECT_EQ(at.webview->calls, (std::vector<std::string>{"navigate " + APP, "navigate " + APP}))
                 << "loaded again";
         }},
        {"AcceleratorKeyPressed", "popup-AcceleratorKeyPressed",
         [&](Opened& at) {
             return at.controller->events.raise<ICoreWebView2AcceleratorKeyPressedEventHandler>(
                 "AcceleratorKeyPressed", at.controller.Get(), key.Get());
         },
         [&](Opened& at) {
             EXPECT_EQ(key->handled, TRUE);
             EXPECT_EQ(at.webview->calls.back(), "reload");
         }},
        {"ZoomFactorChanged", "popup-ZoomFactorChanged",
         [&](Opened& at) {
             // Ctrl+wheel in the page: the engine zoomed first.
             at.controller->zoom = 1.25;
             return at.controller->events.raise<ICoreWebView2ZoomFactorChangedEventHandler>(
                 "ZoomFactorChanged", at.controller.Get(), static_cast<IUnknown*>(nullptr));
         },
         [&](Opened& at) {
             EXPECT_EQ(at.controller->calls.back(), "zoom 1.100000") << "the shell's zoom a step that way";
             EXPECT_DOUBLE_EQ(shell.app.settings.zoom, 1.1);
         }},
    };

    std::vector<Opened> opened;
    ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
        for (const auto& one : cases) {
            opened.push_back(shell.open(one.window));
            EXPECT_EQ(opened.back().webview->events.live(), WEBVIEW_EVENTS) << one.window;
            EXPECT_EQ(opened.back().controller->events.live(), CONTROLLER_EVENTS) << one.window;
            EXPECT_EQ(one.raise(opened.back()), 1) << one.event;
        }
        // Commands answer from their task; keys are acted on, and windows closed, from the loop.
        auto wait = std::make_shared<std::function<void()>>();
        *wait = [&, wait] {
            if (opened.front().webview->posted.empty() ||
                shell.host.find_window("popup-NavigationStarting")) {
                shell.host.after(std::chrono::milliseconds(10), *wait);
                return;
            }
            for (std::size_t i = 0; i < cases.size(); ++i) cases[i].check(opened[i]);
            for (auto& one : opened) one.window->request_close();
        };
        shell.host.post(*wait);
        return {};
    }));
}

// The page asked for a fresh login; while the command ran, the main window went to another site
// (a page in a popup of that site can send it there). Nothing reaches the new document, and the
// value never leaves the process, not even into the log.
TEST(WebView2Controller, AnAnswerForADocumentThatHasBeenReplacedIsDroppedWithoutItsValue) {
    testing::CapturedLog log;
    Shell shell;
    const std::string token = "eyJhbGciOi.eyJzdWIiOi.c2lnbmF0dXJl";
    const std::string elsewhere = "https://elsewhere.example/phish";
    const std::string dropped =
        "[merrowin_desktop][INFO] dropped the answer to session_refresh: the page that asked has been replaced";
    Shell::Opened main;
    ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
        main = shell.open("main");
        auto* webview = main.webview.Get();
        webview->events.raise<ICoreWebView2WebMessageReceivedEventHandler>(
            "WebMessageReceived", webview,
            make<fake::WebMessageArgs>(APP, request("k.1", "session_refresh", R"({"token":")" + token + R"("})"))
                .Get());
        // Its task answers through the loop, so this comes first, as a navigation that commits
        // while the command waits for the API does.
        webview->events.raise<ICoreWebView2NavigationStartingEventHandler>(
            "NavigationStarting", webview, make<fake::NavigationStartingArgs>(elsewhere, 31).Get());
        webview->source = elsewhere;
        webview->events.raise<ICoreWebView2ContentLoadingEventHandler>(
            "ContentLoading", webview, make<fake::ContentLoadingArgs>(31).Get());
        auto wait = std::make_shared<std::function<void()>>();
        *wait = [&, wait] {
            auto lines = log.lines();
            // The task has answered: dropped, or (wrongly) posted.
            if (std::find(lines.begin(), lines.end(), dropped) == lines.end() && main.webview->posted.empty()) {
                shell.host.after(std::chrono::milliseconds(10), *wait);
                return;
            }
            main.window->request_close();
        };
        (*wait)();
        return {};
    }));
    EXPECT_TRUE(main.webview->posted.empty()) << main.webview->posted.front();
    auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), dropped), lines.end());
    for (const auto& line : lines) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

TEST(WebView2Controller, TheFrameGivesTheKeyboardFocusToThePage) {
    Shell shell;
    ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
        auto main = shell.open("main");
        HWND frame = static_cast<Win32Window&>(*main.window).handle();
        SetFocus(nullptr);
        main.controller->calls.clear();
        SetFocus(frame);
        EXPECT_EQ(main.controller->calls, std::vector<std::string>{"focus"}) << "MoveFocus(PROGRAMMATIC)";
        main.window->request_close();
        return {};
    }));
}

TEST(WebView2Controller, AFrameNavigationNeverReachesThePolicy) {
    Shell shell;
    ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
        // In a popup the close address closes the window: the policy's effect would show.
        auto popup = shell.open("popup-frames");
        auto& events = popup.webview->events;
        EXPECT_EQ(events.live().count("FrameNavigationStarting"), 0u);
        EXPECT_EQ(events.live().count("FrameCreated"), 0u)
            << "a frame's own NavigationStarting comes through it";
        auto framed = make<fake::NavigationStartingArgs>(std::string(shell::SHELL_CLOSE_URL), 11);
        // A result of 0 means that no handler was reached, so cancel below must still hold its
        // initial value.
        EXPECT_EQ(events.raise<ICoreWebView2NavigationStartingEventHandler>(
                      "FrameNavigationStarting", popup.webview.Get(), framed.Get()),
                  0);
        EXPECT_EQ(framed->cancel, FALSE) << "the engine's default";
        EXPECT_TRUE(shell.asked.empty());
        EXPECT_TRUE(popup.window->is_open());

        // The same address for the top-level document is the policy's.
        auto top = make<fake::NavigationStartingArgs>(std::string(shell::SHELL_CLOSE_URL), 12);
        events.raise<ICoreWebView2NavigationStartingEventHandler>("NavigationStarting", popup.webview.Get(),
                                                                  top.Get());
        // No request_close follows, because the close address has shut the only window, and that
        // ends the run.
        EXPECT_EQ(top->cancel, TRUE);
        EXPECT_EQ(shell.asked[popup.label], std::vector<std::string>{std::string(shell::SHELL_CLOSE_URL)});
        return {};
    }));
}

TEST(WebView2Controller, ClosingRemovesEverySubscriptionOnceAndLaterEventsReachNothing) {
    Shell shell;
    // Declared outside the run, so the references in it keep the window, controller and webview
    // for the checks that follow the close.
    Shell::Opened opened;
    ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
        opened = shell.open("popup-closing");
        opened.window->request_close();
        return {};
    }));
    // The window object outlives its Win32 window here, as anything holding it makes it do.
    EXPECT_FALSE(opened.window->is_open());
    for (auto* events : {&opened.webview->events, &opened.controller->events}) {
        EXPECT_TRUE(events->live().empty());
        // Without this, an object on which nothing was ever subscribed would pass the loop below
        // with no check made.
        EXPECT_FALSE(events->removals().empty());
        // removals maps each token to the number of times it was removed, so a second removal
        // would show as 2.
        for (auto [token, removed] : events->removals()) EXPECT_EQ(removed, 1) << "token " << token;
    }
    // Being last shows that the controller is not used after its close, and the count on the next
    // line rules out a second close.
    EXPECT_EQ(opened.controller->calls.back(), "close");
    EXPECT_EQ(std::count(opened.controller->calls.begin(), opened.controller->calls.end(), "close"), 1);

    // Handlers the engine was still delivering to when they were removed.
    auto navigation = make<fake::NavigationStartingArgs>(std::string(shell::SHELL_CLOSE_URL), 21);
    // Unlike raise, raise_on_every reaches removed handlers as well, so it returns 1 although
    // live() is empty. The handler itself has to notice that its window is gone and leave the
    // arguments as they are.
    EXPECT_EQ(opened.webview->events.raise_on_every<ICoreWebView2NavigationStartingEventHandler>(
                  "NavigationStarting", opened.webview.Get(), navigation.Get()),
              1);
    EXPECT_EQ(navigation->cancel, FALSE);
    EXPECT_TRUE(shell.asked.empty()) << "the policy was asked after the window closed";
    auto key = make<fake::AcceleratorKeyArgs>(COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, VK_F5);
    // In an open window F5 would be marked as handled and reload the page. After the close the key
    // must be left alone.
    opened.controller->events.raise_on_every<ICoreWebView2AcceleratorKeyPressedEventHandler>(
        "AcceleratorKeyPressed", opened.controller.Get(), key.Get());
    EXPECT_EQ(key->handled, FALSE);
    // For an open window at this page the message would get an answer. Here nothing may be posted,
    // not even a refusal.
    opened.webview->events.raise_on_every<ICoreWebView2WebMessageReceivedEventHandler>(
        "WebMessageReceived", opened.webview.Get(),
        make<fake::WebMessageArgs>(APP, request("k.1", "session_refresh")).Get());
    EXPECT_TRUE(opened.webview->posted.empty());
}

TEST(WebView2Controller, AnOlderRuntimeGetsTheEventsItHasAndPrintsThroughThePage) {
    struct Runtime {
        std::string name;
        std::vector<IID> claims;
        std::map<std::string, int> events;
        std::string print;
    };
    auto before_18 = WEBVIEW_EVENTS;
    before_18.erase("LaunchingExternalUriScheme");
    auto oldest = before_18;
    oldest.erase("DownloadStarting");
    oldest.erase("ServerCertificateErrorDetected");
    std::vector<Runtime> runtimes = {
        {"the SDK's", fake::every_webview_interface(), WEBVIEW_EVENTS, "print dialog"},
        {"ICoreWebView2 only", fake::ids<ICoreWebView2>(), oldest, "script window.print()"},
        {"up to ICoreWebView2_15", fake::webview_interfaces_up_to(15), before_18, "script window.print()"},
        {"up to ICoreWebView2_17", fake::webview_interfaces_up_to(17), before_18, "print dialog"},
    };
    for (const auto& runtime : runtimes) {
        Shell shell;
        ASSERT_TRUE(shell.host.run([&]() -> std::expected<void, std::string> {
            auto main = shell.open("main", runtime.claims);
            EXPECT_EQ(main.webview->events.live(), runtime.events) << runtime.name;
            EXPECT_EQ(main.controller->events.live(), CONTROLLER_EVENTS) << runtime.name;
            EXPECT_TRUE(main.window->print());
            EXPECT_EQ(main.webview->calls.back(), runtime.print) << runtime.name;
            main.window->request_close();
            return {};
        }));
    }
}

}  // namespace
}  // namespace merrowin::platform::win32
