// Who may call native commands, in the real shell: only the web app's pages in the main window,
// and only from their top-level document.
#include <gtest/gtest.h>

#include "config/config.h"
#include "harness.h"

namespace merrowin::e2e {
namespace {

std::string at(const std::string& host, std::uint16_t port, const std::string& path) {
    return "http://" + host + ":" + std::to_string(port) + path;
}

// Compared as a whole with the error a page receives, so it must follow the shell's wording to the
// letter.
std::string refusal(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

// The pages drive themselves: each one tries its commands, posts the results under a report name
// and moves on to the next address. The test answers the one dialog that blocks them and then
// compares the reports with the matrix.
TEST(CommandsEndToEnd, OnlyTheWebAppsTopLevelPagesInTheMainWindowGetPastTheTable) {
    // The order of declaration matters: the shell, declared last, is ended first, while both
    // servers and the sandbox folder still exist.
    Sandbox sandbox;
    WebApp app;
    WebApp other_port(app.port() + 2);
    const auto port = app.port();

    // Each row: where the call comes from, the report that carries its result, the command.
    struct Row {
        const char* from;
        const char* report;
        std::string command;
        bool refused;
    };
    // A report name must match the one used in the page scripts below. The NUL row gives its
    // length, 13 + 1 + 4 = 18, because a plain literal would end at the NUL; the refusal must
    // repeat the command with its tail.
    const Row matrix[] = {
        {"web-app page, main window", "main-store", "session_store", false},
        {"web-app page, main window", "main-facility", "plugin:window|close", true},
        {"web-app page, main window", "main-unknown", "session_login", true},
        {"web-app page, main window", "main-case", "Session_store", true},
        {"web-app page, main window", "main-nul", std::string("session_store\0tail", 18), true},
        {"cross-origin iframe in the web-app page", "iframe", "session_store", true},
        {"web-app page in a popup", "popup", "session_store", true},
        {"another site in that popup", "popup-elsewhere", "session_refresh", true},
        {"another site in the main window", "main-elsewhere", "session_refresh", true},
        {"the web app's host on another port", "main-other-port", "session_clear", true},
    };

    // Reports are awaited before the page navigates, since leaving could cancel the request. Only
    // confirm-asked is not awaited, as confirm() follows it at once. The sleeps give the frame and
    // the popup time to report before the main page goes on.
    app.set_page("/", test_page("page", R"(
window.addEventListener('load', async () => {
  await report('main-store', await attempt('session_store', {refreshToken: 'a.b.c'}));
  await report('main-facility', await attempt('plugin:window|close'));
  await report('main-unknown', await attempt('session_login'));
  await report('main-case', await attempt('Session_store', {refreshToken: 'a.b.c'}));
  await report('main-nul', await attempt('session_store\u0000tail', {refreshToken: 'a.b.c'}));
  const frame = document.createElement('iframe');
  frame.src = ')" + at("localhost", port, "/frame") + R"(';
  document.body.append(frame);
  await sleep(1500);
  window.open('/popup', '_blank', 'width=400,height=300');
  await sleep(2500);
  report('confirm-asked');
  const answer = confirm('Delete the invoice?');
  await report('confirm', {type: typeof answer});
  location.href = ')" + at("localhost", port, "/elsewhere") + R"(';
});)"));
    // This page is loaded from localhost inside a page from another host, which makes the frame
    // cross-origin. It listens before it dispatches, so a reply sent at once is not missed.
    app.set_page("/frame", test_page("page", R"(
// A third-party frame has no __MERROWIN_IPC__; it tries the channel's DOM event directly.
document.addEventListener('merrowin-ipc-response', (event) => {
  const reply = JSON.parse(event.detail);
  report('iframe', {ok: reply.ok, error: reply.error, hasGlobal: '__MERROWIN_IPC__' in window});
});
document.dispatchEvent(new CustomEvent('merrowin-ipc-request', {detail: JSON.stringify(
  {id: 1, command: 'session_store', args: {refreshToken: 'a.b.c'}})}));)"));
    app.set_page("/popup", test_page("page", R"(
window.addEventListener('load', async () => {
  await report('popup', await attempt('session_store', {refreshToken: 'a.b.c'}));
  location.href = ')" + at("localhost", port, "/popup-elsewhere") + R"(';
});)"));
    app.set_page("/popup-elsewhere", test_page("page", R"(
window.addEventListener('load', async () => report('popup-elsewhere', await attempt('session_refresh')));)"));
    app.set_page("/elsewhere", test_page("page", R"(
window.addEventListener('load', async () => {
  await report('main-elsewhere', await attempt('session_refresh'));
  location.href = ')" + at("127.0.0.1", other_port.port(), "/") + R"(';
});)"));
    other_port.set_page("/", test_page("page", R"(
window.addEventListener('load', async () => report('main-other-port', await attempt('session_clear')));)"));

    // Started only after the pages are set, because it loads the first one straight away.
    ShellProcess shell(sandbox, sandbox.environment());

    // The page's confirm() blocks it until answered: answer the engine's own dialog with Enter.
    ASSERT_TRUE(app.wait_report("confirm-asked").has_value());
    std::vector<std::string> main;
    ASSERT_TRUE(eventually([&] { return !(main = windows_of(shell.pid(), "Merrowin")).empty(); }));
    // The report was sent just before confirm() was called, so the dialog may need a moment before
    // it can take the key.
    std::this_thread::sleep_for(500ms);
    run("xdotool windowactivate --sync " + main[0] + " key --clearmodifiers Return");
    auto confirmed = app.wait_report("confirm");
    ASSERT_TRUE(confirmed.has_value()) << "confirm() was never answered";
    EXPECT_EQ((*confirmed)["type"], "boolean") << "pages keep the engine's own modal confirm";

    for (const auto& row : matrix) {
        SCOPED_TRACE(std::string(row.from) + ": " + row.command);
        // Pages post to their own origin, so the last report arrives at the second server.
        auto& server = std::string(row.report) == "main-other-port" ? other_port : app;
        // Reports are kept by name, so rows can be checked in any order, whenever the reports came
        // in.
        auto result = server.wait_report(row.report);
        ASSERT_TRUE(result.has_value()) << "no report " << row.report;
        if (row.refused) {
            EXPECT_EQ((*result)["ok"], false);
            EXPECT_EQ((*result)["error"], refusal(row.command));
        } else {
            // Any other outcome will do, even an error from the command itself. After a success
            // the key is missing and reads as null, which differs from the refusal too.
            EXPECT_NE((*result)["error"], refusal(row.command)) << "the table lets it through";
        }
    }
    EXPECT_EQ((*app.wait_report("iframe"))["hasGlobal"], false) << "sub-frames get no command global";
}

// The channel uses its DOM events again from call to call: calls in flight together each get their
// own answer, and a page's own listener of the request event may call from inside its dispatch.
TEST(CommandsEndToEnd, CallsInFlightTogetherAndFromInsideTheChannelsEventGetTheirOwnAnswers) {
    Sandbox sandbox;
    WebApp app;
    app.set_page("/", test_page("page", R"(
window.addEventListener('load', async () => {
  const answers = await Promise.all(Array.from({length: 20}, (_, i) => attempt('nope_' + i)));
  let inner;
  const nested = () => {
    document.removeEventListener('merrowin-ipc-request', nested);
    inner = attempt('inner_call');
  };
  document.addEventListener('merrowin-ipc-request', nested);
  const outer = await attempt('outer_call');
  await report('calls', {answers, outer, inner: await inner});
});)"));
    ShellProcess shell(sandbox, sandbox.environment());

    auto calls = app.wait_report("calls");
    ASSERT_TRUE(calls.has_value());
    ASSERT_EQ((*calls)["answers"].size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_EQ((*calls)["answers"][i]["error"], refusal("nope_" + std::to_string(i)));
    }
    EXPECT_EQ((*calls)["outer"]["error"], refusal("outer_call"));
    EXPECT_EQ((*calls)["inner"]["error"], refusal("inner_call"));
}

}  // namespace
}  // namespace merrowin::e2e
