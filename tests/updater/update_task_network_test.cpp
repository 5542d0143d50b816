// The update task with the real update client, against servers that stop sending: each failure is
// one warn line and the loop goes on, and page commands stay answered meanwhile, since update work
// runs on a pool of its own and never on the blocking pool the login commands use.
#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "platform/core/runtime.h"
#include "platform/credentials/in_memory_credential_store.h"
#include "session/credential.h"
#include "session/refresh.h"
#include "support/captured_log.h"
#include "support/fake_host.h"
#include "support/test_environment.h"
#include "support/test_files.h"
#include "support/test_server.h"
#include "updater/update_flow.h"

namespace merrowin::updater {
namespace {

using namespace std::chrono_literals;
namespace runtime = platform::runtime;

// A keyring that waits for the user to unlock it before it reads the login of a "locked" account,
// holding a blocking-pool thread meanwhile.
class WaitingKeyring final : public platform::CredentialStore {
public:
    explicit WaitingKeyring(std::shared_future<void> unlocked) : unlocked_(std::move(unlocked)) {}

    std::expected<platform::StoredCredential, platform::StoreFailure> read(std::u16string_view target_name,
                                                                           std::uint32_t type,
                                                                           std::uint32_t flags) override {
        if (target_name.find(u"locked") != std::u16string_view::npos) {
            ++waiting;
            unlocked_.wait_for(60s);
        }
        return store.read(target_name, type, flags);
    }
    std::expected<void, platform::StoreFailure> write(const platform::StoredCredential& credential,
                                                      std::uint32_t flags) override {
        return store.write(credential, flags);
    }
    std::expected<void, platform::StoreFailure> remove(std::u16string_view target_name, std::uint32_t type,
                                                       std::uint32_t flags) override {
        return store.remove(target_name, type, flags);
    }

    platform::InMemoryCredentialStore store;
    std::atomic<int> waiting = 0;

private:
    std::shared_future<void> unlocked_;
};

ClientSettings settings_for(const std::string& endpoint, const std::string& pubkey) {
    return {.endpoints = {endpoint},
            .pubkey = pubkey,
            .install_mode = InstallMode::Passive,
            .current_version = "0.2.0",
            .product_name = "Merrowin",
            .extra_ca_file = testing::TEST_CA_FILE,
            .platform = {.os = "linux", .arch = "x86_64", .installer_kind = "deb"},
            .limits = {}};
}

// The task's update client, made afresh for each cycle as the built-in one is; after `cycles`
// creations the next one throws, which ends the loop.
SourceFactory real_client(ClientSettings settings, int cycles = 1) {
    auto created = std::make_shared<std::atomic<int>>(0);
    return [settings, created, cycles]() -> std::expected<std::unique_ptr<UpdateSource>, std::string> {
        if (++*created > cycles) throw std::runtime_error("enough cycles");
        auto client = UpdateClient::create(settings);
        if (!client) return std::unexpected(client.error());
        return client_source(std::move(*client));
    };
}

TEST(UpdateTaskNetwork, AStalledCheckIsOneWarnLineAndTheLoopGoesOn) {
    std::promise<void> release;
    auto released = release.get_future().share();
    testing::TestServer updates;
    updates.on("/latest.json", [released](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(1000, "application/json",
                                      [released](std::size_t, std::size_t, httplib::DataSink&) {
                                          released.wait_for(10s);
                                          return false;
                                      });
    });
    auto settings = settings_for(updates.url("/latest.json"), "unused");
    settings.limits.stall_window = 1s;

    merrowin::testing::CapturedLog log;
    merrowin::testing::FakeHost host;
    auto loop = asio::co_spawn(runtime::executor(),
                               update_loop(UpdateTask{.host = host,
                                                      .make_source = real_client(settings, 2),
                                                      .choose_norwegian = [] { return false; },
                                                      .declined_version = std::nullopt},
                                           10ms),
                               asio::use_future);
    EXPECT_THROW(loop.get(), std::runtime_error) << "two cycles ran";
    release.set_value();

    std::vector<std::string> warnings;
    for (const auto& line : log.lines()) {
        if (line.starts_with("[merrowin_desktop::updater][")) warnings.push_back(line);
    }
    ASSERT_EQ(warnings.size(), 2u);
    for (const auto& line : warnings) {
        EXPECT_TRUE(line.starts_with("[merrowin_desktop::updater][WARN] update check failed: Timeout was reached: "
                                     "Operation too slow"))
            << line;
    }
    EXPECT_TRUE(host.boxes.empty());
}

// A proxy that cannot be reached is named in the client's words, twice (the client's error line and
// the task's warn line): they name the proxy's host, never its user name or password.
TEST(UpdateTaskNetwork, AProxysLoginNeverReachesTheLog) {
    test::ScopedEnv proxy("https_proxy", "ftp://merrowin-user:hunter2-s3cret@127.0.0.1:9");
    test::ScopedEnv no_proxy("no_proxy", "");
    test::ScopedEnv no_proxy_upper("NO_PROXY", "");
    testing::TestServer updates;
    auto settings = settings_for(updates.url("/latest.json"), "unused");

    merrowin::testing::CapturedLog log;
    merrowin::testing::FakeHost host;
    auto loop = asio::co_spawn(runtime::executor(),
                               update_loop(UpdateTask{.host = host,
                                                      .make_source = real_client(settings, 1),
                                                      .choose_norwegian = [] { return false; },
                                                      .declined_version = std::nullopt},
                                           10ms),
                               asio::use_future);
    EXPECT_THROW(loop.get(), std::runtime_error) << "one cycle ran";

    auto lines = log.lines();
    auto warning = std::ranges::find_if(
        lines, [](const std::string& line) { return line.starts_with("[merrowin_desktop::updater][WARN]"); });
    ASSERT_NE(warning, lines.end());
    EXPECT_NE(warning->find("proxy server 127.0.0.1"), std::string::npos) << *warning;
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
        EXPECT_EQ(line.find("merrowin-user"), std::string::npos) << line;
    }
}

TEST(UpdateTaskNetwork, FiftyRefreshesAreAnsweredWhileAnUpdateDownloadStalls) {
    // Everything held below is let go by these, at the latest after a minute.
    std::promise<void> release_download;
    std::promise<void> unlock_keyring;
    auto download_released = release_download.get_future().share();

    // The update endpoint offers a release whose package stops coming after its first bytes.
    testing::TempDir dir;
    testing::MinisignKey key(dir.path(), "release");
    const std::string package = "!<arch>\n" + std::string(1000, 'p');
    testing::write_file(dir.path() / "package", package);
    testing::TestServer updates;
    updates.serve("/latest.json", 200,
                  nlohmann::json{{"version", "1.0.0"},
                                 {"url", updates.url("/package")},
                                 {"signature", key.release_signature(dir.path() / "package")}}
                      .dump());
    std::promise<void> download_started;
    updates.on("/package", [&](const httplib::Request&, httplib::Response& response) {
        download_started.set_value();
        response.set_content_provider(
            package.size(), "application/octet-stream",
            [&, download_released](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset == 0) return sink.write(package.data(), 8);
                download_released.wait_for(60s);
                return false;
            });
    });

    // The API answers every refresh at once.
    httplib::Server api;
    api.Post(".*", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"token":"fresh"})", "application/json");
    });
    int api_port = api.bind_to_any_port("127.0.0.1");
    std::thread api_thread([&] { api.listen_after_bind(); });
    while (!api.is_running()) std::this_thread::sleep_for(1ms);
    const std::string account = "http://127.0.0.1:" + std::to_string(api_port) + "/merrowin";

    WaitingKeyring keyring(unlock_keyring.get_future().share());
    ASSERT_TRUE(session::store_login(keyring.store, account, "c2F2ZWQ.cmVmcmVzaA.dG9rZW4"));

    // The user agrees to the update; its download then stalls.
    merrowin::testing::FakeHost host;
    auto settings = settings_for(updates.url("/latest.json"), key.pubkey_setting());
    settings.limits.stall_window = 600s;  // the stall lasts as long as the test holds it
    UpdateTask task{.host = host,
                    .make_source = real_client(settings),
                    .choose_norwegian = [] { return false; },
                    .declined_version = std::nullopt};
    auto cycle = asio::co_spawn(runtime::executor(), update_cycle(task), asio::use_future);
    auto started = download_started.get_future();
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (started.wait_for(1ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
        host.run_posted();
        for (auto& box : host.boxes) {
            if (box.answer) std::exchange(box.answer, nullptr)(true);
        }
    }
    ASSERT_EQ(started.wait_for(0s), std::future_status::ready) << "the download never started";

    // Three refreshes wait for the keyring to be unlocked, each holding a blocking-pool thread.
    std::vector<std::future<session::RefreshOutcome>> locked;
    for (int i = 0; i < 3; ++i) {
        locked.push_back(asio::co_spawn(
            runtime::executor(),
            session::refresh_login(keyring, "http://locked.invalid/merrowin", {.time_limit = 20s}),
            asio::use_future));
    }
    while (keyring.waiting < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);

    std::vector<std::future<session::RefreshOutcome>> refreshes;
    for (int i = 0; i < 50; ++i) {
        refreshes.push_back(asio::co_spawn(runtime::executor(),
                                           session::refresh_login(keyring, account, {.time_limit = 20s}),
                                           asio::use_future));
    }
    // Answered while the download still stalls (or the test gives up after half a minute).
    deadline = std::chrono::steady_clock::now() + 30s;
    bool answered_while_stalled = true;
    for (auto& refresh : refreshes) {
        answered_while_stalled =
            answered_while_stalled && refresh.wait_until(deadline) == std::future_status::ready;
    }
    EXPECT_EQ(keyring.waiting, 3);

    release_download.set_value();
    unlock_keyring.set_value();
    EXPECT_TRUE(answered_while_stalled);
    for (auto& refresh : refreshes)
        EXPECT_EQ(refresh.get(), session::RefreshOutcome(std::optional<std::string>("fresh")));
    for (auto& refresh : locked) EXPECT_EQ(refresh.get(), session::RefreshOutcome(std::nullopt));
    EXPECT_FALSE(cycle.get()) << "the cut-off download fails the cycle";
    api.stop();
    api_thread.join();
}

}  // namespace
}  // namespace merrowin::updater
