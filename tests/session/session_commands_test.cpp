#include "session/session_commands.h"

#include <future>

#include <gtest/gtest.h>

#include "config/config.h"
#include "platform/core/runtime.h"
#include "platform/credentials/in_memory_credential_store.h"
#include "session/credential.h"
#include "support/captured_log.h"

namespace merrowin::session {
namespace {

using namespace std::chrono_literals;
using testing::CapturedLog;

constexpr std::string_view TOKEN = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl";

platform::Caller web_app_main(std::string path = "/") {
    return {"main", "main", std::string(config::WEB_APP_ORIGIN) + path};
}

struct Answer {
    bool ok;
    std::string payload;
};

// Runs a command body as the dispatcher would and waits for its answer.
template <typename Body>
Answer run(Body body) {
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    platform::runtime::spawn(body([answer](bool ok, std::string payload) {
        answer->set_value({ok, payload});
    }));
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
}

platform::Invocation invocation(std::string command, platform::Caller caller, platform::Responder responder) {
    return platform::Invocation(std::move(command), nlohmann::json::object(), std::move(caller),
                                std::move(responder));
}

TEST(CheckLoginCaller, OnlyTheWebAppsOriginInTheMainWindow) {
    auto origin = std::string(config::WEB_APP_ORIGIN);
    auto other_scheme = origin.starts_with("https:") ? "http" + origin.substr(5) : "https" + origin.substr(4);
    struct Case {
        std::string label, url;
        bool accepted;
    };
    const Case cases[] = {
        {"main", origin + "/", true},
        {"main", origin + "/invoices/7?x=1#top", true},
        {"main",
         origin.substr(0, origin.find("://") + 3) + "user:pw@" + origin.substr(origin.find("://") + 3) + "/",
         true},
        {"popup-0", origin + "/", false},
        {"main ", origin + "/", false},
        {"main", other_scheme + "/", false},
        {"main", origin + "0/", false},  // another port
        {"main", "https://idporten.no/", false},
        {"main", "about:blank", false},
        {"main", "merrowin-shell://localhost/", false},
        {"main", "", false},
    };
    for (const auto& c : cases) {
        auto account = check_login_caller({c.label, c.label, c.url});
        EXPECT_EQ(account.has_value(), c.accepted) << c.label << " " << c.url;
        if (account) {
            EXPECT_EQ(*account, config::API_BASE_URL);
        } else {
            EXPECT_EQ(account.error(), "this page can't use the saved login");
        }
    }
    platform::Caller failure_page{"main", "main", origin + "/", true};
    EXPECT_FALSE(check_login_caller(failure_page).has_value())
        << "the shell's failure page is not the web app";
}

TEST(RefreshTokenShape, Table) {
    const std::string part = "abcDEF012-_";
    struct Case {
        std::string token;
        bool accepted;
    };
    const Case cases[] = {
        {std::string(TOKEN), true},
        {"a.b.c", true},
        {"a.b", false},
        {"a.b.c.d", false},
        {"a..c", false},
        {".b.c", false},
        {"a.b.", false},
        {"a.b.c=", false},
        {"a.b+.c", false},
        {"a/.b.c", false},
        {"a.b .c", false},
        {"a.b.c\n", false},
        {" a.b.c", false},
        {"a.b.\xC3\xA6", false},
        {"", false},
        {std::string(4094, 'a') + ".b.c", false},  // 4098 bytes
        {std::string(4092, 'a') + ".b.c", true},   // 4096 bytes
        {std::string(4093, 'a') + ".b.c", false},  // 4097 bytes
    };
    for (const auto& c : cases) EXPECT_EQ(is_refresh_token(c.token), c.accepted) << c.token.substr(0, 40);
}

class SessionCommands : public ::testing::Test {
protected:
    platform::InMemoryCredentialStore store;
    CapturedLog log;
};

TEST_F(SessionCommands, StoreSavesTheTokenAndLogsWithoutIt) {
    auto answer = run([&](platform::Responder respond) {
        return session_store(store, invocation("session_store", web_app_main("/settings"), respond),
                             std::string(TOKEN));
    });
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload, "null");
    auto saved = load_login(store, config::API_BASE_URL);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, std::optional<std::string>(std::string(TOKEN)));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[merrowin_desktop::session][INFO] saved the login"});
}

TEST_F(SessionCommands, TheCallerCheckComesBeforeTheShapeRule) {
    auto refused = run([&](platform::Responder respond) {
        return session_store(store,
                             invocation("session_store", {"popup-1", "popup-1", web_app_main().url}, respond),
                             "not a token");
    });
    EXPECT_EQ(refused.payload, "this page can't use the saved login");
    auto malformed = run([&](platform::Responder respond) {
        return session_store(store, invocation("session_store", web_app_main(), respond), "not a token");
    });
    EXPECT_FALSE(malformed.ok);
    EXPECT_EQ(malformed.payload, "expected a refresh token");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(*load_login(store, config::API_BASE_URL), std::nullopt);
}

TEST_F(SessionCommands, CredentialStoreFailuresReachThePageAndTheLog) {
    // Longer than the store allows, though the shape rule accepts it.
    std::string long_token = std::string(1400, 'a') + ".b.c";
    auto too_long = run([&](platform::Responder respond) {
        return session_store(store, invocation("session_store", web_app_main(), respond), long_token);
    });
    const std::string expected =
        "credential store failed: Value of 'password encoded as UTF-16' is longer than the platform limit of "
        "2560 chars";
    EXPECT_FALSE(too_long.ok);
    EXPECT_EQ(too_long.payload, expected);

    store.fail_next(platform::WINDOWS_ERROR_NO_SUCH_LOGON_SESSION);
    auto unavailable = run([&](platform::Responder respond) {
        return session_clear(store, invocation("session_clear", web_app_main(), respond));
    });
    EXPECT_EQ(
        unavailable.payload,
        "credential store failed: Couldn't access platform storage: Windows ERROR_NO_SUCH_LOGON_SESSION");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"[merrowin_desktop::session][WARN] " + expected,
                                        "[merrowin_desktop::session][WARN] " + unavailable.payload}));
}

TEST_F(SessionCommands, ClearForgetsAndSucceedsWhenNothingIsSaved) {
    ASSERT_TRUE(store_login(store, config::API_BASE_URL, TOKEN).has_value());
    for (int i = 0; i < 2; ++i) {
        auto answer = run([&](platform::Responder respond) {
            return session_clear(store, invocation("session_clear", web_app_main(), respond));
        });
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.payload, "null");
    }
    EXPECT_EQ(*load_login(store, config::API_BASE_URL), std::nullopt);
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[1], "[merrowin_desktop::session][INFO] forgot the login");
}

TEST_F(SessionCommands, RefreshWithNothingSavedGivesNullWithoutARequest) {
    auto answer = run([&](platform::Responder respond) {
        return session_refresh(store, invocation("session_refresh", web_app_main(), respond));
    });
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload, "null");
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace merrowin::session
