// The refresh exchange against real HTTP(S) servers on the loopback interface.
#include "session/refresh.h"

#include <array>
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "config/config.h"
#include "platform/core/runtime.h"
#include "platform/credentials/in_memory_credential_store.h"
#include "session/credential.h"
#include "support/captured_log.h"

namespace merrowin::session {
namespace {

using namespace std::chrono_literals;
using testing::CapturedLog;

constexpr std::string_view SAVED = "c2F2ZWQ.cmVmcmVzaA.dG9rZW4";
const std::string TLS_DIR = MERROWIN_TEST_TLS_DIR;  // a CA the test build trusts, and its server

// The API's refresh endpoint as a test plays it.
class Api {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit Api(Handler handler, httplib::Server* server = nullptr)
        : owned_(server ? nullptr : std::make_unique<httplib::Server>()),
          server_(server ? *server : *owned_) {
        server_.Post(".*", [this, handler](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            handler(request, response);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~Api() {
        server_.stop();
        thread_.join();
    }

    [[nodiscard]] std::string account(const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + "/merrowin";
    }
    [[nodiscard]] std::vector<httplib::Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::unique_ptr<httplib::Server> owned_;
    httplib::Server& server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<httplib::Request> requests_;
};

RefreshOutcome refresh(platform::CredentialStore& store, const std::string& account,
                       std::chrono::milliseconds limit = 20s, bool allow_plain_http = true) {
    std::promise<RefreshOutcome> outcome;
    platform::runtime::spawn([&]() -> asio::awaitable<void> {
        outcome.set_value(co_await refresh_login(
            store, account, {.time_limit = limit, .allow_plain_http = allow_plain_http}));
    });
    auto future = outcome.get_future();
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
    return future.get();
}

class Refresh : public ::testing::Test {
protected:
    void save(const std::string& account, std::string_view token = SAVED) {
        ASSERT_TRUE(store_login(store, account, token).has_value());
    }
    std::optional<std::string> saved(const std::string& account) {
        return load_login(store, account).value();
    }

    platform::InMemoryCredentialStore store;
    CapturedLog log;
};

TEST_F(Refresh, AnswersOfTheApi) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        RefreshOutcome expected;
    };
    const Case cases[] = {
        {"token", 200, R"( {"token": "fresh-access", "refreshToken": "ignored"} )",
         std::optional<std::string>("fresh-access")},
        {"empty token", 200, R"({"token": ""})", std::optional<std::string>("")},
        {"created", 201, R"({"token": "t"})", std::optional<std::string>("t")},
        {"number", 200, R"({"token": 5})", std::unexpected("refreshing the login returned no token")},
        {"null", 200, R"({"token": null})", std::unexpected("refreshing the login returned no token")},
        {"absent", 200, R"({"access": "x"})", std::unexpected("refreshing the login returned no token")},
        {"array", 200, R"(["token"])", std::unexpected("refreshing the login returned no token")},
        {"not json", 200, "token=x", std::unexpected("refreshing the login returned no token")},
        {"trailing text", 200, R"({"token": "x"} x)",
         std::unexpected("refreshing the login returned no token")},
        {"no content", 204, "", std::unexpected("refreshing the login returned no token")},
        {"forbidden", 403, "{}", std::unexpected("refreshing the login returned 403 Forbidden")},
        {"server error", 500, "", std::unexpected("refreshing the login returned 500 Internal Server Error")},
        {"unknown code", 599, "", std::unexpected("refreshing the login returned 599 <unknown status code>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Api api([&](const httplib::Request&, httplib::Response& response) {
            response.status = c.status;
            if (!c.body.empty()) response.set_content(c.body, "application/json");
        });
        save(api.account());
        CapturedLog log;
        EXPECT_EQ(refresh(store, api.account()), c.expected);
        EXPECT_EQ(saved(api.account()), std::optional<std::string>(std::string(SAVED)))
            << "the saved login stays";
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        if (c.expected) {
            EXPECT_EQ(lines[0], "[merrowin_desktop::session][INFO] refreshed the login");
        } else {
            EXPECT_EQ(lines[0], "[merrowin_desktop::session][WARN] " + c.expected.error());
        }
    }
}

TEST_F(Refresh, SendsExactlyTheRequestOfTheContract) {
    Api api([](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"token":"t"})", "application/json");
    });
    save(api.account());
    ASSERT_TRUE(refresh(store, api.account()).has_value());
    auto requests = api.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/merrowin/api/v1/auth/refresh-token");
    EXPECT_EQ(request.get_header_value_count("Authorization"), 1u);
    EXPECT_EQ(request.get_header_value("Authorization"), "Bearer " + std::string(SAVED));
    EXPECT_EQ(request.get_header_value("User-Agent"), "Merrowin-Desktop/0.2.0");
    EXPECT_TRUE(request.body.empty());
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(SAVED), std::string::npos) << line;
}

TEST_F(Refresh, ARejectionForgetsTheLoginUnlessANewerOneWasSaved) {
    Api api([](const httplib::Request&, httplib::Response& response) { response.status = 401; });
    save(api.account());
    EXPECT_EQ(refresh(store, api.account()), RefreshOutcome(std::nullopt));
    EXPECT_EQ(saved(api.account()), std::nullopt);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "[merrowin_desktop::session][INFO] the server rejected the saved login, forgetting it"});
    EXPECT_EQ(refresh(store, api.account()), RefreshOutcome(std::nullopt));
    EXPECT_EQ(api.requests().size(), 1u) << "nothing saved: no request";

    // The page stores a new token while the rejected one is on its way.
    const std::string newer = "bmV3ZXI.cmVmcmVzaA.dG9rZW4";
    Api racing([&](const httplib::Request&, httplib::Response& response) {
        EXPECT_TRUE(store_login(store, racing.account(), newer).has_value());
        response.status = 401;
    });
    save(racing.account());
    EXPECT_EQ(refresh(store, racing.account()), RefreshOutcome(std::nullopt));
    EXPECT_EQ(saved(racing.account()), newer);
}

TEST_F(Refresh, TransportFailuresKeepTheLogin) {
    // A server that never answers within the limit.
    std::promise<void> release;
    auto released = release.get_future().share();
    Api silent([released](const httplib::Request&, httplib::Response&) { released.wait_for(5s); });
    save(silent.account());
    auto outcome = refresh(store, silent.account(), 300ms);
    release.set_value();
    EXPECT_EQ(outcome,
              RefreshOutcome(std::unexpected("could not refresh the login: error sending request for url (" +
                                             silent.account() + "/api/v1/auth/refresh-token)")));
    EXPECT_EQ(saved(silent.account()), std::optional<std::string>(std::string(SAVED)));

    // Nothing listens on the port any more.
    std::string gone;
    {
        Api closed([](const httplib::Request&, httplib::Response&) {});
        gone = closed.account();
    }
    save(gone);
    EXPECT_EQ(refresh(store, gone),
              RefreshOutcome(std::unexpected("could not refresh the login: error sending request for url (" +
                                             gone + "/api/v1/auth/refresh-token)")));

    save("not a url");
    EXPECT_EQ(
        refresh(store, "not a url"),
        RefreshOutcome(std::unexpected(
            "could not refresh the login: builder error for url (not a url/api/v1/auth/refresh-token)")));
}

TEST_F(Refresh, TheStatusIsAnsweredWithoutWaitingForABodyThatStalls) {
    struct Case {
        int status;
        std::chrono::milliseconds limit;
        std::optional<std::string> error;  // "{url}" stands for the endpoint; none: no login
        bool kept;
    };
    const Case cases[] = {
        {401, 20s, std::nullopt, false},
        {403, 20s, "refreshing the login returned 403 Forbidden", true},
        {200, 500ms, "could not refresh the login: request or response body error for url ({url})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // The body is announced, and held back until the test is done (or ten seconds have passed).
        std::promise<void> release;
        auto released = release.get_future().share();
        Api api([&](const httplib::Request&, httplib::Response& response) {
            response.status = c.status;
            response.set_content_provider(1000, "application/json",
                                          [released](std::size_t, std::size_t, httplib::DataSink&) {
                                              released.wait_for(10s);
                                              return false;
                                          });
        });
        save(api.account());
        auto outcome = refresh(store, api.account(), c.limit);
        release.set_value();
        if (c.error) {
            std::string expected = *c.error;
            if (auto at = expected.find("{url}"); at != std::string::npos) {
                expected.replace(at, 5, api.account() + "/api/v1/auth/refresh-token");
            }
            EXPECT_EQ(outcome, RefreshOutcome(std::unexpected(expected)));
        } else {
            EXPECT_EQ(outcome, RefreshOutcome(std::nullopt));
        }
        EXPECT_EQ(saved(api.account()).has_value(), c.kept);
    }
}

TEST_F(Refresh, AnAnswerOver64KiBIsRefusedAtItsHeadOrWhenItGetsThere) {
    const std::string token_answer = R"({"token": "t"})";
    const std::string padded = token_answer + std::string(MAX_REFRESH_ANSWER_SIZE - token_answer.size(), ' ');
    using Answer = std::function<void(httplib::Response&, std::shared_future<void> released)>;
    struct Case {
        const char* name;
        Answer answer;
        bool refused;
    };
    const Case cases[] = {
        {"64 KiB exactly",
         [&](httplib::Response& response, std::shared_future<void>) {
             response.set_content(padded, "application/json");
         },
         false},
        // Held until the case ends, past the 30 s the test waits for an outcome: only a refusal at
        // the head ends it.
        {"announces one byte more",
         [](httplib::Response& response, std::shared_future<void> released) {
             response.set_content_provider(MAX_REFRESH_ANSWER_SIZE + 1, "application/json",
                                           [released](std::size_t, std::size_t, httplib::DataSink&) {
                                               released.wait_for(60s);
                                               return false;
                                           });
         },
         true},
        {"streams without a length and without end",
         [](httplib::Response& response, std::shared_future<void>) {
             response.set_chunked_content_provider("application/json",
                                                   [](std::size_t, httplib::DataSink& sink) {
                                                       static const std::string block(4096, ' ');
                                                       return sink.write(block.data(), block.size());
                                                   });
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> release;
        auto released = release.get_future().share();
        Api api([&](const httplib::Request&, httplib::Response& response) { c.answer(response, released); });
        save(api.account());
        auto outcome = refresh(store, api.account(), 60s);
        release.set_value();
        if (c.refused) {
            EXPECT_EQ(outcome, RefreshOutcome(std::unexpected(
                                   "could not refresh the login: request or response body error for url (" +
                                   api.account() + "/api/v1/auth/refresh-token)")));
        } else {
            EXPECT_EQ(outcome, RefreshOutcome(std::optional<std::string>("t")));
        }
        EXPECT_EQ(saved(api.account()), std::optional<std::string>(std::string(SAVED)));
    }
}

// Five exchanges the API holds unanswered do not take the blocking pool: all five reach the API, and
// a credential call made meanwhile runs.
TEST_F(Refresh, ExchangesTheApiHoldsLeaveTheBlockingPoolFree) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> arrived = 0;
    Api api([&, released](const httplib::Request&, httplib::Response& response) {
        ++arrived;
        released.wait_for(30s);
        response.status = 500;
    });
    save(api.account());
    constexpr int CALLS = 5;
    std::array<std::promise<RefreshOutcome>, CALLS> outcomes;
    for (auto& outcome : outcomes) {
        platform::runtime::spawn([&]() -> asio::awaitable<void> {
            outcome.set_value(
                co_await refresh_login(store, api.account(), {.time_limit = 20s, .allow_plain_http = true}));
        });
    }
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         arrived < CALLS && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(arrived, CALLS) << "the others wait for a thread of the blocking pool";

    std::promise<bool> loaded;
    platform::runtime::spawn([&]() -> asio::awaitable<void> {
        auto login =
            co_await platform::runtime::run_blocking([&] { return load_login(store, api.account()); });
        loaded.set_value(login.has_value());
    });
    auto meanwhile = loaded.get_future();
    EXPECT_EQ(meanwhile.wait_for(10s), std::future_status::ready)
        << "a credential call waits behind the exchanges";
    release.set_value();
    for (auto& outcome : outcomes) {
        auto future = outcome.get_future();
        ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(future.get(),
                  RefreshOutcome(std::unexpected("refreshing the login returned 500 Internal Server Error")));
    }
    EXPECT_TRUE(meanwhile.get());
}

TEST_F(Refresh, ATokenWithAControlCharacterIsNeverSent) {
    Api api([](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"token":"t"})", "application/json");
    });
    using namespace std::string_literals;
    for (const std::string& token :
         {"a\r\nX-Injected: 1"s, "a\nb"s, "a\rb"s, "a\0b"s, "a\tb"s, "a\x01"s, "a\x1F"s, "a\x7F"s}) {
        SCOPED_TRACE(::testing::PrintToString(token));
        save(api.account(), token);
        CapturedLog log;
        const std::string expected = "could not refresh the login: builder error for url (" + api.account() +
                                     "/api/v1/auth/refresh-token)";
        EXPECT_EQ(refresh(store, api.account()), RefreshOutcome(std::unexpected(expected)));
        EXPECT_EQ(saved(api.account()), token) << "the saved login stays";
        EXPECT_EQ(log.lines(), std::vector<std::string>{"[merrowin_desktop::session][WARN] " + expected});
    }
    EXPECT_TRUE(api.requests().empty());
}

TEST_F(Refresh, RedirectsThatGoRoundOrOnForTooLongFail) {
    struct Case {
        const char* name;
        std::function<std::string(const httplib::Request&)> next;
    };
    const Case cases[] = {
        {"loop", [](const httplib::Request& request) { return request.path; }},
        {"ever longer", [](const httplib::Request& request) { return request.path + "x"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Api api([&](const httplib::Request& request, httplib::Response& response) {
            response.set_redirect(c.next(request), 307);  // 307 keeps the POST
        });
        save(api.account());
        EXPECT_EQ(
            refresh(store, api.account()),
            RefreshOutcome(std::unexpected("could not refresh the login: error following redirect for url (" +
                                           api.account() + "/api/v1/auth/refresh-token)")));
        EXPECT_EQ(saved(api.account()), std::optional<std::string>(std::string(SAVED)));
        EXPECT_LE(api.requests().size(), 11u);
    }
}

TEST_F(Refresh, PlainHttpOnlyWhereAllowed) {
    Api plain([](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"token":"plain"})", "application/json");
    });
    save(plain.account());
    EXPECT_EQ(refresh(store, plain.account(), 20s, /*allow_plain_http=*/true),
              RefreshOutcome(std::optional<std::string>("plain")));
    EXPECT_EQ(refresh(store, plain.account(), 20s, /*allow_plain_http=*/false),
              RefreshOutcome(std::unexpected("could not refresh the login: builder error for url (" +
                                             plain.account() + "/api/v1/auth/refresh-token)")));
    EXPECT_EQ(plain.requests().size(), 1u);

    // An https endpoint that sends the request on to plain http.
    httplib::SSLServer tls((TLS_DIR + "/server.crt").c_str(), (TLS_DIR + "/server.key").c_str());
    Api secure(
        [&](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(plain.account() + "/api/v1/auth/refresh-token", 307);
        },
        &tls);
    save(secure.account("https"));
    EXPECT_EQ(
        refresh(store, secure.account("https"), 20s, /*allow_plain_http=*/false),
        RefreshOutcome(std::unexpected("could not refresh the login: error following redirect for url (" +
                                       secure.account("https") + "/api/v1/auth/refresh-token)")));
    EXPECT_EQ(secure.requests().size(), 1u);
    EXPECT_EQ(plain.requests().size(), 1u) << "nothing reached the plain server";
}

TEST_F(Refresh, AServerWithASelfSignedCertificateIsRefused) {
    auto dir = std::filesystem::temp_directory_path() / ("merrowin-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
    ASSERT_EQ(
        std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "
                     "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                     key + " -out " + cert + " 2>/dev/null")
                        .c_str()),
        0);
    httplib::SSLServer tls(cert.c_str(), key.c_str());
    Api api([](const httplib::Request&,
               httplib::Response& response) { response.set_content(R"({"token":"t"})", "application/json"); },
            &tls);
    save(api.account("https"));
    auto outcome = refresh(store, api.account("https"));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(
        outcome.error().starts_with("could not refresh the login: error sending request for url (https://"))
        << outcome.error();
    EXPECT_TRUE(api.requests().empty());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace merrowin::session
