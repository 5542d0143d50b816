/*
 * Drives a shell window's load and crash handlers on a fake host and checks the failure page, the
 * retry timers and the log. A failed load shows the page and arms a timer; firing it loads the
 * failed address again, and a page that loads ends the retries. A crashed web process is reloaded
 * once, and a second crash soon after shows the page without a timer. Time never really passes:
 * tests fire the timers by hand and replace the clock.
 */
#include "lib/recovery/page_recovery.h"

#include <string_view>

#include <gtest/gtest.h>

#include "lib/recovery/failure_page.h"
#include "lib/shell/shell_window.h"
#include "support/captured_log.h"
#include "support/fake_host.h"
#include "support/test_environment.h"

namespace merrowin::shell {
namespace {

using namespace std::chrono_literals;
using platform::LoadFailure;
using platform::LoadFailureKind;
using testing::CapturedLog;
using testing::FakeHost;
using testing::FakeWindow;

constexpr const char* APP_URL = "http://127.0.0.1:47800/invoices";

// A shell window built through the fake host, with the preferred language set for its texts.
struct Fixture {
    // The language must be set before anything asks for it. Members are built in the order they
    // are declared, so language_ comes first, and host comes before app, which refers to it.
    explicit Fixture(const char* language = "en_GB") : language_("LANGUAGE", language) {
        auto built = host.build_window(build_shell_window(app, "main", APP_URL));
        window = std::static_pointer_cast<FakeWindow>(*built);
    }
    void fail(LoadFailureKind kind = LoadFailureKind::Unreachable, std::string url = APP_URL) {
        // Calls the handler the shell put on the window, as a real host would after a failed load.
        window->builder.on_load_failed(*window, LoadFailure{std::move(url), kind, "Connection refused"});
    }
    // Counts loads of APP_URL alone; a load of another address does not show up here.
    int loads() const { return static_cast<int>(std::ranges::count(window->calls, std::string("load_url ") + APP_URL)); }

    test::ScopedEnv language_;
    FakeHost host;
    App app{.host = host, .downloads = {}};
    std::shared_ptr<FakeWindow> window;
};

TEST(RetrySchedule, GrowsFromTwoSecondsToAMinute) {
    // The delay doubles from 2 s: attempt 4 gives 32 s, and attempt 5 would give 64 s but is held
    // at 60 s. Attempt 1000 checks that doubling does not overflow for a large count.
    const std::pair<unsigned, std::chrono::seconds> cases[] = {
        {0, 2s}, {1, 4s}, {2, 8s}, {3, 16s}, {4, 32s}, {5, 60s}, {6, 60s}, {1000, 60s},
    };
    for (auto [attempt, delay] : cases) EXPECT_EQ(retry_delay(attempt), delay) << attempt;
}

TEST(RetrySchedule, EachFailedRetryWaitsLongerUntilAPageLoads) {
    CapturedLog log;
    Fixture f;
    f.fail();
    ASSERT_TRUE(f.window->failure_html.has_value());
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "[merrowin_desktop][WARN] could not load http://127.0.0.1: Connection refused"});

    for (auto expected : {2s, 4s, 8s, 16s, 32s, 60s, 60s}) {
        // One timer at a time: firing removes it, and the next failure arms a single new one. Two
        // pending timers would load the page twice.
        ASSERT_EQ(f.host.timers.size(), 1u);
        EXPECT_EQ(f.host.timers[0].delay, expected);
        int before = f.loads();
        f.host.fire_timers();
        EXPECT_EQ(f.loads(), before + 1) << "the timer loads the address that failed";
        f.fail();
    }
    // The timer armed by the last failure in the loop is still pending here, so the firing below
    // proves that it has become outdated.
    f.window->builder.on_page_loaded(*f.window);
    int before = f.loads();
    f.host.fire_timers();
    EXPECT_EQ(f.loads(), before) << "a loaded page stops the retries";
    EXPECT_TRUE(f.host.timers.empty());

    f.fail();
    EXPECT_EQ(f.host.timers.at(0).delay, 2s) << "a new failure starts the schedule afresh";
}

TEST(RetrySchedule, TheNetworkComingBackRetriesAtOnceAndOutdatesTheTimer) {
    Fixture f;
    f.fail(LoadFailureKind::Insecure);
    // Loads the address at once but leaves the timer in the host's list. The timer has to notice
    // by itself that its failure page is gone, or the page would load twice.
    handle_network_back(f.host, f.app.recovery);
    EXPECT_EQ(f.loads(), 1);
    f.host.fire_timers();
    EXPECT_EQ(f.loads(), 1) << "the timer of the page shown before does nothing";

    f.window->builder.on_page_loaded(*f.window);
    handle_network_back(f.host, f.app.recovery);
    EXPECT_EQ(f.loads(), 1) << "nothing to retry";
}

TEST(LoadFailures, CancelledLoadsShowNothing) {
    CapturedLog log;
    Fixture f;
    f.fail(LoadFailureKind::Cancelled);
    EXPECT_FALSE(f.window->failure_html.has_value());
    EXPECT_TRUE(f.host.timers.empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST(LoadFailures, ReloadTriesTheFailedAddressOrReloadsThePage) {
    Fixture f;
    f.window->builder.on_shortcut(*f.window, platform::Shortcut::Reload);
    EXPECT_EQ(f.window->calls.back(), "reload");

    // An address other than APP_URL shows that Reload follows the load that failed and not the one
    // the window was built with.
    f.fail(LoadFailureKind::Unreachable, "http://127.0.0.1:47800/other");
    f.window->builder.on_shortcut(*f.window, platform::Shortcut::Reload);
    EXPECT_EQ(f.window->calls.back(), "load_url http://127.0.0.1:47800/other");
}

TEST(CrashLoopRule, ASecondEndWithinThirtySecondsShowsTheFailurePage) {
    // One fixed time for all the rows keeps the boundary exact: an end 29 s ago is within the
    // limit, one exactly 30 s ago is not.
    auto now = std::chrono::steady_clock::now();
    const std::pair<std::optional<std::chrono::steady_clock::time_point>, AfterProcessEnd> cases[] = {
        {std::nullopt, AfterProcessEnd::Reload},
        {now - 1s, AfterProcessEnd::ShowFailurePage},
        {now - 29s, AfterProcessEnd::ShowFailurePage},
        {now - 30s, AfterProcessEnd::Reload},
        {now - 10min, AfterProcessEnd::Reload},
    };
    for (auto [previous, expected] : cases) EXPECT_EQ(after_process_end(previous, now), expected);
}

TEST(CrashLoopRule, ReloadsOnceThenShowsReloadWithoutRetrying) {
    CapturedLog log;
    Fixture f;
    auto clock = std::chrono::steady_clock::now();
    // The handler reads the time through this function, and the lambda refers to clock, so adding
    // to clock moves time on without sleeping.
    f.app.recovery.now = [&] { return clock; };
    f.window->current_url = APP_URL;
    auto ended = [&] { f.window->builder.on_web_process_ended(*f.window, platform::WebProcessEnd::Crashed); };

    ended();
    EXPECT_EQ(f.window->calls.back(), std::string("load_url ") + APP_URL);
    EXPECT_FALSE(f.window->failure_html.has_value());

    // 10 s after the first end is within the 30 s limit, so the failure page takes the place of
    // another reload.
    clock += 10s;
    ended();
    ASSERT_TRUE(f.window->failure_html.has_value());
    EXPECT_NE(f.window->failure_html->find(">Reload</button>"), std::string::npos);
    EXPECT_TRUE(f.host.timers.empty()) << "a crashing page is not retried by itself";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[merrowin_desktop][WARN] the web process of window main crashed; loading its page again",
                               "[merrowin_desktop][WARN] the web process of window main crashed again; showing the "
                               "failure page"}));

    // 31 s after the second end is past the limit, so this end counts as a first one again and
    // gets a reload.
    clock += 31s;
    ended();
    EXPECT_EQ(f.window->calls.back(), std::string("load_url ") + APP_URL) << "the failure page's address, loaded again";
}

TEST(FailurePage, SpeaksTheUsersLanguageAndNamesOnlyTheEscapedHost) {
    struct Case {
        const char* language;
        FailureReason reason;
        const char* title;
        const char* button;
    };
    // Each reason has its own title, and the crash has its own button. "nn" and "no" get the same
    // Norwegian texts as "nb_NO".
    const Case cases[] = {
        {"en_GB", FailureReason::Unreachable, "Merrowin can't be reached", "Try again"},
        {"nb_NO", FailureReason::Unreachable, "Får ikke kontakt med Merrowin", "Prøv igjen"},
        {"en_US", FailureReason::Insecure, "The connection isn't secure", "Try again"},
        {"nn", FailureReason::Insecure, "Forbindelsen er ikke sikker", "Prøv igjen"},
        {"en", FailureReason::Crashed, "This page stopped working", "Reload"},
        {"no", FailureReason::Crashed, "Siden sluttet å virke", "Last inn på nytt"},
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        // Windows gives the display language as the process started (the Win32 tests cover it).
        if (std::string_view(c.language).starts_with("n")) continue;
#endif
        Fixture f(c.language);
        if (c.reason == FailureReason::Crashed) {
            // The clock stands still, so the two ends are zero seconds apart and the second one
            // shows the failure page.
            f.app.recovery.now = [] { return std::chrono::steady_clock::time_point{}; };
            f.window->builder.on_web_process_ended(*f.window, platform::WebProcessEnd::Crashed);
            f.window->builder.on_web_process_ended(*f.window, platform::WebProcessEnd::Crashed);
        } else {
            f.fail(c.reason == FailureReason::Insecure ? LoadFailureKind::Insecure : LoadFailureKind::Unreachable);
        }
        ASSERT_TRUE(f.window->failure_html.has_value()) << c.language;
        const auto& html = *f.window->failure_html;
        EXPECT_NE(html.find(std::string("<title>") + c.title + "</title>"), std::string::npos) << c.language;
        EXPECT_NE(html.find(std::string(">") + c.button + "</button>"), std::string::npos) << c.language;
        EXPECT_NE(html.find("127.0.0.1"), std::string::npos) << c.language;
    }

    // Written raw, the quote in this address would end the data-url attribute and the rest would
    // become a script element. Escaped, the whole address stays inside the attribute for the page
    // to use.
    auto html = failure_page_html(FailureReason::Unreachable, R"(http://127.0.0.1:47800/?q="><script>alert('x')</script>)",
                                  false);
    EXPECT_EQ(html.find("<script>alert"), std::string::npos);
    EXPECT_NE(html.find(R"(data-url="http://127.0.0.1:47800/?q=&quot;&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;")"),
              std::string::npos);
    // The visible text names the host alone, without port or query.
    EXPECT_NE(html.find("Merrowin couldn't connect to 127.0.0.1."), std::string::npos);
    // The "&" of a new entity must not be escaped again: "<" becomes "&lt;" and not "&amp;lt;".
    EXPECT_EQ(escape_html(R"(a&b<c>"d'e)"), "a&amp;b&lt;c&gt;&quot;d&#39;e");
}

}  // namespace
}  // namespace merrowin::shell
