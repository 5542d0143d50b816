#include "lib/navigation/navigation.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "lib/shell/app.h"
#include "lib/shell/shell_window.h"
#include "support/captured_log.h"
#include "support/fake_host.h"

namespace merrowin::shell {
namespace {

using testing::CapturedLog;
using testing::FakeHost;

// The test build's web app is served over http on a loopback address; its "other scheme" is https.
std::string web_app(std::string_view path) {
    // WEB_APP_ORIGIN has no trailing slash, so the path passed in must begin with one.
    auto origin = std::string(config::WEB_APP_ORIGIN);
    return origin + std::string(path);
}
std::string web_app_other_scheme() {
    auto origin = std::string(config::WEB_APP_ORIGIN);
    return origin.starts_with("https:") ? "http" + origin.substr(5) + "/" : "https" + origin.substr(4) + "/";
}

// Popups equipped as the shell equips its windows.
ShellWindowMaker shell_windows_of(App& app) {
    // The maker holds a reference to app, so app must outlive every use of it. It returns settings
    // for a window; the host does the building.
    return [&app](std::string_view label, std::string_view url) {
        return build_shell_window(app, label, url);
    };
}

enum class Expect { Popup, Browser, Nothing };

struct Case {
    std::string url;
    bool sized;
    Expect expect;
    std::string log_label;  // the label in the log line; empty for Nothing
};

// A size turns a web page of any host into a popup, but does not rescue a refused scheme such as
// data:. Without a size, the web app's exact origin and the sign-in hosts with their subdomains
// get popups. The subdomain match needs a dot before the name, so fakeidporten.no goes to the
// browser, as does a host that merely begins with idporten.no.
TEST(HandleNewWindow, SortsEveryRequestInTheOrderOfTheRules) {
    const Case cases[] = {
        {"https://example.com/some/page?q=1#f", false, Expect::Browser, "https://example.com"},
        {"https://example.com:8443/x", true, Expect::Popup, "https://example.com"},
        {web_app("/invoices/7?print=1"), false, Expect::Popup, ""},
        {web_app_other_scheme(), false, Expect::Browser, ""},
        {web_app_other_scheme(), true, Expect::Popup, ""},
        {"https://idporten.no/login", false, Expect::Popup, "https://idporten.no"},
        {"https://login.idporten.no/authorize?x=1", false, Expect::Popup, "https://login.idporten.no"},
        {"http://a.b.c.altinn.no:8080/", false, Expect::Popup, "http://a.b.c.altinn.no"},
        {"https://IDPORTEN.NO/", false, Expect::Popup, "https://idporten.no"},
        {"https://fakeidporten.no/", false, Expect::Browser, "https://fakeidporten.no"},
        {"https://idporten.no.evil.com/", false, Expect::Browser, "https://idporten.no.evil.com"},
        {"mailto:kari@example.com?subject=Faktura", false, Expect::Browser, "mailto://"},
        {"tel:+4712345678", false, Expect::Browser, "tel://"},
        {"about:blank", false, Expect::Popup, "about://"},
        {"about:blank", true, Expect::Popup, "about://"},
        {"", false, Expect::Popup, "about://"},  // window.open() and window.open(''): about:blank
        {"", true, Expect::Popup, "about://"},   // window.open('', 'signin', 'width=500,height=400')
        {"blob:" + web_app("/0b5e-11"), false, Expect::Popup, ""},
        {"javascript:alert(1)", false, Expect::Nothing, ""},
        {"data:text/html,<p>x</p>", true, Expect::Nothing, ""},
        {"file:///etc/passwd", false, Expect::Nothing, ""},
        {"ftp://example.com/file", false, Expect::Nothing, ""},
        {"merrowin-shell://close", false, Expect::Nothing, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + (c.sized ? " (sized)" : ""));
        CapturedLog log;
        FakeHost host;
        App app{.host = host, .downloads = {}};
        platform::NewWindowRequest request{.url = c.url, .size = std::nullopt, .position = std::nullopt, .opener = {}};
        // Whether a size is present is what separates the two kinds of row; the numbers themselves
        // are not checked here.
        if (c.sized) request.size = platform::Size{500, 400};

        auto window = handle_new_window(host, shell_windows_of(app), request);

        auto lines = log.lines();
        switch (c.expect) {
            case Expect::Popup:
                ASSERT_NE(window, nullptr);
                EXPECT_TRUE(host.opened_urls.empty());
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_TRUE(lines[0].starts_with("[merrowin_desktop][INFO] opening a popup for ")) << lines[0];
                // Rows for the web app leave the label empty as well, because its origin comes
                // from the build's configuration. For them the fixed start of the line is enough.
                if (!c.log_label.empty()) {
                    EXPECT_EQ(lines[0], "[merrowin_desktop][INFO] opening a popup for " + c.log_label);
                }
                break;
            case Expect::Browser:
                EXPECT_EQ(window, nullptr);
                EXPECT_TRUE(host.windows.empty());
                ASSERT_EQ(host.opened_urls.size(), 1u);
                // The request is parsed first, so the expected value is the normalised href and
                // not the raw text of the row.
                EXPECT_EQ(host.opened_urls[0], url::parse(c.url)->href()) << "the whole URL goes to the OS";
                ASSERT_EQ(lines.size(), 1u);
                if (!c.log_label.empty()) {
                    EXPECT_EQ(lines[0], "[merrowin_desktop][INFO] opening " + c.log_label + " in the system browser");
                }
                // Rows such as "?q=1" and "mailto:...?subject=" carry a query that must reach the
                // OS but stay out of the log.
                EXPECT_EQ(lines[0].find('?'), std::string::npos) << "never more than scheme and host";
                break;
            case Expect::Nothing:
                EXPECT_EQ(window, nullptr);
                EXPECT_TRUE(host.windows.empty());
                EXPECT_TRUE(host.opened_urls.empty());
                // A refused scheme is dropped silently, without even a log line.
                EXPECT_TRUE(lines.empty());
                break;
        }
    }
}

TEST(HandleNewWindow, AFailedSystemBrowserIsLoggedAsAnError) {
    CapturedLog log;
    FakeHost host;
    host.open_url_error = "Operation not supported";
    App app{.host = host, .downloads = {}};
    EXPECT_EQ(handle_new_window(host, shell_windows_of(app),
                                {.url = "tel:123", .size = {}, .position = {}, .opener = {}}),
              nullptr);
    // The attempt is logged before the call, so a failure adds a second line and the first one
    // stays.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[merrowin_desktop][INFO] opening tel:// in the system browser",
                               "[merrowin_desktop][ERROR] could not open tel:// in the system browser: Operation not "
                               "supported",
                           }));
}

// Navigations the engine would hand to another program (it asks the user first): mail and phone
// links go to the system as a new window for them does; nothing else reaches another program.
TEST(HandleExternalScheme, MailAndPhoneGoToTheSystemAndEveryOtherSchemeIsRefusedByName) {
    struct Scheme {
        std::string url;
        std::string line;  // the one log line
        bool opened;
    };
    const Scheme cases[] = {
        {"mailto:kari@example.com?subject=Faktura", "[merrowin_desktop][INFO] opening mailto:// in the system browser",
         true},
        {"tel:+4712345678", "[merrowin_desktop][INFO] opening tel:// in the system browser", true},
        {"search-ms:query=faktura&crumb=location:C%3A%5C",
         "[merrowin_desktop][INFO] refused to hand search-ms:// to another program", false},
        {"ms-officecmd:{\"id\":3}", "[merrowin_desktop][INFO] refused to hand ms-officecmd:// to another program",
         false},
        {"zoommtg://zoom.us/join?confno=1", "[merrowin_desktop][INFO] refused to hand zoommtg://zoom.us to another program",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        CapturedLog log;
        FakeHost host;
        handle_external_scheme(host, c.url);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
        EXPECT_EQ(host.opened_urls, c.opened ? std::vector<std::string>{url::parse(c.url)->href()}
                                             : std::vector<std::string>{});
    }
}

TEST(OpenPopup, LabelsCountUpAndAFailedBuildStillTakesItsNumber) {
    CapturedLog log;
    FakeHost host;
    App app{.host = host, .downloads = {}};
    // The counter is global and earlier tests have moved it on, so it is reset to make the labels
    // predictable.
    NEXT_POPUP_ID = 0;
    platform::NewWindowRequest request{.url = "about:blank", .size = {}, .position = {}, .opener = {}};

    auto make_window = shell_windows_of(app);
    ASSERT_NE(handle_new_window(host, make_window, request), nullptr);
    // Fails one build and then clears itself: the second request uses up number 1, and the third
    // succeeds as popup-2.
    host.fail_next_build = true;
    EXPECT_EQ(handle_new_window(host, make_window, request), nullptr);
    ASSERT_NE(handle_new_window(host, make_window, request), nullptr);

    ASSERT_EQ(host.windows.size(), 2u);
    EXPECT_EQ(host.windows[0]->label(), "popup-0");
    EXPECT_EQ(host.windows[1]->label(), "popup-2");
    // Index 2 is the error because each attempt logs its opening line first: popup-0, then the
    // failed one, then its error.
    EXPECT_EQ(log.lines()[2], "[merrowin_desktop][ERROR] could not open a popup for about://: the window could not be built");
}

TEST(OpenPopup, SettingsFollowTheRequest) {
    FakeHost host;
    App app{.host = host, .downloads = {}};
    auto make_window = shell_windows_of(app);
    // Calls open_popup directly, past the sorting rules, so the label for the log has to be passed
    // in by hand.
    auto plain = open_popup(host, make_window,
                            {.url = "about:blank", .size = {}, .position = {}, .opener = {}}, "about://");
    auto placed = open_popup(host, make_window,
                             {.url = "https://idporten.no/",
                              .size = platform::Size{480.5, 600},
                              .position = platform::Position{10, 20},
                              .opener = {}},
                             "https://idporten.no");
    ASSERT_TRUE(plain && placed);

    const auto& a = host.windows[0]->builder;
    EXPECT_EQ(a.url, "about:blank");
    EXPECT_EQ(a.title, "Merrowin");
    // 900 by 760 is the size used when the request names none. The position stays unset in that
    // case.
    EXPECT_EQ(a.inner_size, (platform::Size{900, 760}));
    EXPECT_FALSE(a.position.has_value());
    EXPECT_FALSE(a.centered);
    // The order counts in this comparison: the bootstrap script comes before the close script.
    EXPECT_EQ(a.init_scripts, (std::vector<std::string>{bootstrap_script(), close_script()}));
    const auto& b = host.windows[1]->builder;
    // A fractional width such as 480.5 must arrive unrounded.
    EXPECT_EQ(b.inner_size, (platform::Size{480.5, 600}));
    EXPECT_EQ(b.position, (platform::Position{10, 20}));

    // Popups follow their page's title; the main window does not.
    ASSERT_TRUE(b.on_title_changed);
    // The fake host has no page to change a title, so the test calls the handler itself.
    b.on_title_changed(*host.windows[1], "ID-porten");
    EXPECT_EQ(host.windows[1]->title(), "ID-porten");
    auto main = build_shell_window(app, "main", "https://app.merrowin.no/");
    EXPECT_FALSE(main.on_title_changed);
}

TEST(HandleNavigation, OnlyTheExactCloseUrlIsInterceptedAndOnlyPopupsClose) {
    FakeHost host;
    platform::WindowBuilder builder;
    builder.label = "popup-4";
    ASSERT_TRUE(host.build_window(builder));
    builder.label = "main";
    ASSERT_TRUE(host.build_window(builder));
    using platform::NavigationDecision;

    // Near misses of the close URL: a trailing slash, a query and upper case. They are allowed
    // through like ordinary addresses, which shows that the text is compared as it stands, without
    // parsing.
    for (std::string_view url : {"merrowin-shell://close/", "merrowin-shell://close?x", "MERROWIN-SHELL://close",
                                 "https://example.com/", "javascript:void(0)"}) {
        EXPECT_EQ(handle_navigation(host, "popup-4", url), NavigationDecision::Allow) << url;
    }
    EXPECT_TRUE(host.windows[0]->calls.empty());

    // The close URL is denied for the main window too, so the page stays where it is and no close
    // is requested.
    EXPECT_EQ(handle_navigation(host, "main", "merrowin-shell://close"), NavigationDecision::Deny);
    EXPECT_TRUE(host.windows[1]->calls.empty()) << "the main window cannot be closed from its page";
    EXPECT_EQ(handle_navigation(host, "popup-4", "merrowin-shell://close"), NavigationDecision::Deny);
    EXPECT_EQ(host.windows[0]->calls, std::vector<std::string>{"request_close"});
    EXPECT_EQ(handle_navigation(host, "popup-4", "merrowin-shell://close"), NavigationDecision::Deny)
        << "a window that is already gone still denies";
}

}  // namespace
}  // namespace merrowin::shell
