// The login that survives restarts, in the real shell with the real Secret Service.
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "config/config.h"
#include "harness.h"

namespace merrowin::e2e {
namespace {

// Runs the login commands from page scripts and checks their answers in the test, with the keyring
// and the log as further witnesses. The scripts call a command through attempt, which yields ok
// with a value or an error, and send the result under a report name that the test waits for. The
// first test follows one login through store, refresh and clear and tries windows and origins that
// may not use it; the second holds the API's answers back to show that waiting refreshes don't
// block other commands. Pages and the refresh handler are set before the shell starts, because the
// main page begins its calls as soon as it loads.
constexpr const char* REFRESH_TOKEN = "ZTJlLXJlZnJlc2g.c2Vzc2lvbi10ZXN0.c2lnbmF0dXJlLXh5eg";
constexpr const char* ACCESS_TOKEN = "access-token-from-the-test-api-4711";

TEST(SessionEndToEnd, StoreRefreshClearThroughTheKeyringAndTheApi) {
    Sandbox sandbox;
    WebApp app;
    const auto port = app.port();
    // The report is awaited before the message and the close, since closing the window could cut
    // it off. The message then sends the main page on to /after, so the popup's attempt is made
    // while the login is still saved.
    app.set_page("/popup", test_page("page", R"(
window.addEventListener('load', async () => {
  await report('popup', await attempt('session_refresh'));
  window.opener.postMessage('popup-done', '*');
  window.close();
});)"));
    // The main page goes on once the popup has tried: clear, then refresh without a saved login,
    // then a page of another origin in the main window.
    app.set_page("/after", test_page("page", R"(
window.addEventListener('load', async () => {
  await report('clear', await attempt('session_clear'));
  await report('refresh-after-clear', await attempt('session_refresh'));
  location.href = 'http://localhost:)" + std::to_string(port) + R"(/elsewhere';
});)"));
    app.set_page("/elsewhere", test_page("page", R"(
window.addEventListener('load', async () => report('elsewhere', await attempt('session_refresh')));)"));
    // The steps run one after another except the 200 refreshes, which start together. The listener
    // for the popup's message is registered before the popup can open.
    app.set_page("/", test_page("page", std::string(R"(
window.addEventListener('message', (event) => { if (event.data === 'popup-done') location.href = '/after'; });
window.addEventListener('load', async () => {
  await report('store', await attempt('session_store', {refreshToken: ')") + REFRESH_TOKEN + R"('}));
  await report('refresh', await attempt('session_refresh'));
  const many = await Promise.all(Array.from({length: 200}, () => attempt('session_refresh')));
  await report('many', {answered: many.length, tokens: many.filter((r) => r.ok && r.value === ')" +
                                                                   ACCESS_TOKEN + R"(').length});
  await report('missing-key', await attempt('session_store', {}));
  await report('bad-shape', await attempt('session_store', {refreshToken: 'a.b'}));
  window.open('/popup', '_blank', 'width=300,height=200');
});)"));
    // A token comes back only for the exact stored refresh token; anything else gets 401. A
    // successful refresh therefore shows that the login came out of the store unchanged.
    app.serve_refresh([](const std::string& authorization) -> std::pair<int, std::string> {
        if (authorization != std::string("Bearer ") + REFRESH_TOKEN) return {401, ""};
        return {200, std::string(R"({"token":")") + ACCESS_TOKEN + R"("})"};
    });

    ShellProcess shell(sandbox, sandbox.environment());

    // A failed ASSERT leaves only this lambda, so the test goes on to the later reports and shows
    // their failures as well.
    auto expect_value = [&](const char* report, const nlohmann::json& value) {
        auto result = app.wait_report(report, 60s);
        ASSERT_TRUE(result.has_value()) << "no report " << report;
        EXPECT_EQ((*result)["ok"], true) << report << ": " << result->dump();
        EXPECT_EQ((*result)["value"], value) << report;
    };
    auto expect_error = [&](const char* report, const std::string& error) {
        auto result = app.wait_report(report, 60s);
        ASSERT_TRUE(result.has_value()) << "no report " << report;
        EXPECT_EQ((*result)["ok"], false) << report;
        EXPECT_EQ((*result)["error"], error) << report;
    };

    expect_value("store", nullptr);
    // Looks the item up from outside the shell, by a target made of the API address, a dot and the
    // app identifier. Both output streams are joined so that the attribute lines are found on
    // either.
    auto item = run("secret-tool search --all target '" + std::string(config::API_BASE_URL) + "." +
                    std::string(config::APP_IDENTIFIER) + "' 2>&1");
    EXPECT_NE(item.find("attribute.user = " + std::string(config::API_BASE_URL)), std::string::npos) << item;
    expect_value("refresh", ACCESS_TOKEN);
    auto many = app.wait_report("many", 60s);
    ASSERT_TRUE(many.has_value());
    EXPECT_EQ((*many)["answered"], 200);
    // Counts the results that are ok and carry the right token, so an answer that was lost, failed
    // or mixed up lowers the number.
    EXPECT_EQ((*many)["tokens"], 200) << "every concurrent call gets its answer";
    expect_error("missing-key", "command session_store missing required key refreshToken");
    expect_error("bad-shape", "expected a refresh token");
    // The popup has the main page's origin, so this refusal is due to the window. The "elsewhere"
    // report below is the opposite case: the main window with a foreign origin.
    expect_error("popup", "Command session_refresh not allowed by ACL");
    expect_value("clear", nullptr);
    // Having no saved login is an ordinary answer, null, and not an error.
    expect_value("refresh-after-clear", nullptr);
    expect_error("elsewhere", "Command session_refresh not allowed by ACL");
    // One single refresh and 200 concurrent ones. The calls from the popup, after the clear and
    // from the other origin add nothing, so they ended before reaching the API.
    EXPECT_EQ(app.refresh_requests(), 201) << "no request without a saved login";

    auto log = read_file(sandbox.log_file());
    EXPECT_NE(log.find("[merrowin_desktop::session][INFO] saved the login\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[merrowin_desktop::session][INFO] refreshed the login\n"), std::string::npos);
    EXPECT_NE(log.find("[merrowin_desktop::session][INFO] forgot the login\n"), std::string::npos);

    for (const auto& window : windows_of(shell.pid(), "Merrowin")) run("wmctrl -i -c " + window);
    auto exit = shell.wait();
    ASSERT_TRUE(exit.has_value());
    for (const auto* secret : {REFRESH_TOKEN, ACCESS_TOKEN}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << "a token in the log";
        EXPECT_EQ(exit->out.find(secret), std::string::npos) << "a token on standard output";
        EXPECT_EQ(exit->err.find(secret), std::string::npos) << "a token on standard error";
    }
}

// The API takes five refreshes and never answers: each ends at its 20 s limit with the sending
// failure, and the other login commands, called while the five wait, are not queued behind them.
TEST(SessionEndToEnd, RefreshesTheApiNeverAnswersHoldUpNoOtherCommand) {
    Sandbox sandbox;
    WebApp app;
    std::promise<void> release;
    // Shared because several handler calls wait on it at once, and because the handler has to be
    // copyable, which a plain future is not.
    auto released = release.get_future().share();
    // Locals are destroyed in reverse order, so this lets the held handlers go before the WebApp
    // is destroyed, also when an ASSERT leaves the test early. Declared before app, it would act
    // too late.
    struct Release {
        std::promise<void>& promise;
        ~Release() { promise.set_value(); }
    } release_before_the_server_stops{release};
    app.serve_refresh([released](const std::string&) -> std::pair<int, std::string> {
        // Longer than the shell's 20 s limit, so the shell gives up first, yet bounded in case the
        // release doesn't come.
        released.wait_for(60s);
        return {500, ""};
    });
    app.set_page("/", test_page("page", std::string(R"(
const token = ')") + REFRESH_TOKEN + R"(';
window.addEventListener('load', async () => {
  await attempt('session_store', {refreshToken: token});
  const ended = [];
  const refreshes = Array.from({length: 5}, () => attempt('session_refresh').then((result) => {
    ended.push('refresh');
    return result;
  }));
  for (;;) {
    try { if ((await fetch('/go/meanwhile')).ok) break; } catch {}
    await sleep(100);
  }
  const clear = await attempt('session_clear');
  const store = await attempt('session_store', {refreshToken: token});
  await report('meanwhile', {clear, store, refreshesEnded: ended.length});
  await report('refreshes', await Promise.all(refreshes));
});)"));

    ShellProcess shell(sandbox, sandbox.environment());
    // The 15 s stay below the 20 s limit: a call queued behind the others could only arrive after
    // one of them had timed out, which is too late here.
    EXPECT_TRUE(eventually([&] { return app.refresh_requests() == 5; }, 15s))
        << "the API has " << app.refresh_requests() << " of the five calls: the others wait for a thread";
    // The go signal. The page asks for this path every 100 ms and calls clear and store once it is
    // served, so both run while five refreshes are known to be waiting.
    app.set_page("/go/meanwhile", "");
    auto meanwhile = app.wait_report("meanwhile", 15s);
    ASSERT_TRUE(meanwhile.has_value());
    EXPECT_EQ((*meanwhile)["clear"], nlohmann::json({{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ((*meanwhile)["store"], nlohmann::json({{"ok", true}, {"value", nullptr}}));
    // The page counted this after both commands had answered; a 1 would mean that they may have
    // waited for a refresh to end.
    EXPECT_EQ((*meanwhile)["refreshesEnded"], 0) << "answered while the five refreshes still waited";

    auto refreshes = app.wait_report("refreshes", 40s);
    ASSERT_TRUE(refreshes.has_value());
    const nlohmann::json failure = {
        {"ok", false},
        {"error", "could not refresh the login: error sending request for url (" +
                      std::string(config::API_BASE_URL) + "/api/v1/auth/refresh-token)"}};
    // All five fail alike, although the login was cleared and stored again while they waited.
    EXPECT_EQ(*refreshes, nlohmann::json::array({failure, failure, failure, failure, failure}));

    for (const auto& window : windows_of(shell.pid(), "Merrowin")) run("wmctrl -i -c " + window);
    auto exit = shell.wait();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->status, 0);
}

}  // namespace
}  // namespace merrowin::e2e
