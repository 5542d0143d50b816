// The HTTP client (libcurl + Schannel), the refresh exchange and the update client under Wine,
// against servers on the Linux side of the loopback interface, and the proxy they go through.
// Wine's Schannel checks no certificate in curl's default mode, so every client here trusts the
// test CA explicitly, and names servers "localhost" (curl's own chain check matches DNS names only).
// Asio needs Winsock 2 ahead of windows.h.
#include <winsock2.h>

#include <windows.h>

#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "network_stage.h"
#include "platform/core/runtime.h"
#include "platform/credentials/in_memory_credential_store.h"
#include "platform/http/http_client.h"
#include "session/credential.h"
#include "session/refresh.h"
#include "support/captured_log.h"
#include "support/http_client_contract.h"
#include "support/test_environment.h"
#include "updater/update_client.h"

namespace merrowin {
namespace {

using namespace std::chrono_literals;
using test::NetworkStage;
using ::testing::HasSubstr;

// A Windows path, since this process opens the file itself. SOURCE_DIR is an inline variable
// defined earlier through the header, so it is initialized before this constant.
const std::filesystem::path TEST_CA = test::from_linux(test::SOURCE_DIR + "/tools/devserver/tls/ca.crt");
// Stored as the login in the refresh tests and expected back unchanged as the bearer token.
constexpr std::string_view SAVED = "c2F2ZWQ.cmVmcmVzaA.dG9rZW4";

// The first call starts the servers, and later calls share them. Their request log therefore runs
// on across tests, which is why tests compare against a count taken beforehand.
NetworkStage& stage() {
    return NetworkStage::shared();
}

// The tunnels opened through the stage's proxies since `before` requests had been seen.
std::vector<std::string> tunnels_since(std::size_t before) {
    // An entry with "connect" is a tunnel, and other entries are skipped. The result reads like
    // "proxy localhost:8443": the name of the proxy, then the host and port asked for.
    std::vector<std::string> tunnels;
    auto seen = stage().requests();
    for (std::size_t i = before; i < seen.size(); ++i) {
        if (seen[i].contains("connect")) {
            tunnels.push_back(seen[i]["proxy"].get<std::string>() + " " +
                              seen[i]["connect"].get<std::string>());
        }
    }
    return tunnels;
}

// Runs the refresh coroutine on the runtime and blocks the test thread until it has an outcome, so
// tests can compare the result as a plain value.
session::RefreshOutcome refresh(platform::CredentialStore& store, const std::string& account,
                                std::chrono::milliseconds limit = 20s) {
    // The coroutine refers to this promise and to the parameters, so this function must not return
    // before the outcome is set.
    std::promise<session::RefreshOutcome> outcome;
    platform::runtime::spawn([&]() -> asio::awaitable<void> {
        outcome.set_value(co_await session::refresh_login(store, account,
                                                          {.time_limit = limit, .allow_plain_http = false}));
    });
    auto future = outcome.get_future();
    // Passing 60 seconds only records a test failure. The get() below goes on waiting, so the
    // locals the coroutine refers to stay alive.
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
    return future.get();
}

platform::http::Client http_client(std::optional<std::chrono::milliseconds> limit = std::nullopt,
                                   bool allow_plain_http = false) {
    return test::make_test_client("network-test", TEST_CA, limit, allow_plain_http);
}

TEST(HttpClientOnWindows, TheStatusArrivesAtTheEndOfTheHeadWhileTheBodyStalls) {
    // The server holds the body for two minutes; the exchange's limit is one.
    auto client = http_client(60s);
    test::check_head_before_stalled_body(client, stage().url("https", "/s/stall-after-head"));
}

TEST(HttpClientOnWindows, FailuresCarryTheirKind) {
    using platform::http::FailureKind;
    const test::FailureCase cases[] = {
        {"plain http refused", stage().url("http", "/s/200"), FailureKind::Request, "Unsupported protocol"},
        {"certificate of another name", stage().url("https_wrong_name", "/s/200"), FailureKind::Sending,
         "failed to match connection hostname"},
        {"certificate of an unknown issuer", stage().url("https_self_signed", "/s/200"), FailureKind::Sending,
         "CERT_TRUST_IS_UNTRUSTED_ROOT"},
        {"TLS to a plain server", "https://localhost:" + std::to_string(stage().port("http")) + "/s/200",
         FailureKind::Sending, ""},
        {"no answer in time", stage().url("silent", "/s/200"), FailureKind::Sending, "Timeout was reached"},
        {"redirect loop", stage().url("https", "/s/redirect-loop"), FailureKind::Redirect, "redirects"},
        {"body cut short", stage().url("https", "/s/truncated"), FailureKind::Body, ""},
    };
    test::check_failure_kinds(cases, [] { return http_client(3s); });
    auto client = http_client(3s);
    test::check_error_status_is_an_answer(client, stage().url("https", "/s/403"));
}

// GoogleTest builds a new fixture for each test, so no login carries over from one test to the
// next.
class RefreshOnWindows : public ::testing::Test {
protected:
    // An account is a base URL. The login is stored under it, and the refresh request goes to the
    // same URL with REFRESH_PATH appended, so the scenario in the path selects the server's
    // answer.
    std::string account(const std::string& scenario) const { return stage().url("https", "/s/" + scenario); }
    // A failed ASSERT in here leaves only this helper. The calling test is marked as failed but
    // runs on.
    void save(const std::string& account) {
        ASSERT_TRUE(session::store_login(store, account, SAVED).has_value());
    }
    // An empty optional means that no login is stored. A store that fails makes value() throw, so
    // the two cannot be confused.
    std::optional<std::string> saved(const std::string& account) {
        return session::load_login(store, account).value();
    }

    platform::InMemoryCredentialStore store;
};

TEST_F(RefreshOnWindows, AnswersAndFailuresOfTheApi) {
    // The outcome has three forms: a token, an empty optional when the login was rejected, and an
    // error when the refresh failed for another reason.
    struct Case {
        std::string scenario;
        session::RefreshOutcome expected;
        bool kept;
    };
    const std::string endpoint = account("silent") + std::string(session::REFRESH_PATH);
    const Case cases[] = {
        {"token", std::optional<std::string>("fresh-access"), true},
        {"no-token", std::unexpected("refreshing the login returned no token"), true},
        {"403", std::unexpected("refreshing the login returned 403 Forbidden"), true},
        {"599", std::unexpected("refreshing the login returned 599 <unknown status code>"), true},
        {"401", std::optional<std::string>(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        // Saved anew in each round under the scenario's own URL, so the deletion in the 401 case
        // touches no other case.
        save(account(c.scenario));
        EXPECT_EQ(refresh(store, account(c.scenario)), c.expected);
        // Only 401 removes the saved login. A missing token, 403 or 599 leaves it in place, so a
        // later refresh can still use it.
        EXPECT_EQ(saved(account(c.scenario)).has_value(), c.kept);
    }
    // The silent port takes the connection and never answers.
    const std::string silent = stage().url("silent", "/s/any");
    save(silent);
    // The message names the URL but not the cause, so a timeout reads the same as other failures
    // to send. The two second limit keeps the wait short.
    EXPECT_EQ(refresh(store, silent, 2s), session::RefreshOutcome(std::unexpected(
                                              "could not refresh the login: error sending request for url (" +
                                              silent + std::string(session::REFRESH_PATH) + ")")));
    EXPECT_TRUE(saved(silent).has_value());
}

TEST_F(RefreshOnWindows, SendsTheRequestOfTheContract) {
    save(account("token"));
    const std::size_t before = stage().requests().size();
    ASSERT_TRUE(refresh(store, account("token")).has_value());
    auto seen = stage().requests();
    // Exactly one more entry: the refresh was sent once, with no retry and no tunnel.
    ASSERT_EQ(seen.size(), before + 1);
    const auto& request = seen.back();
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], "/s/token" + std::string(session::REFRESH_PATH));
    EXPECT_EQ(request["body_length"], 0);
    // Collected in a list so that a second Authorization header would fail the comparison. For
    // User-Agent the last one seen is kept.
    std::vector<std::string> authorizations;
    std::string agent;
    for (const auto& header : request["headers"]) {
        if (header[0] == "Authorization") authorizations.push_back(header[1]);
        if (header[0] == "User-Agent") agent = header[1];
    }
    EXPECT_EQ(authorizations, std::vector<std::string>{"Bearer " + std::string(SAVED)});
    EXPECT_EQ(agent, "Merrowin-Desktop/" + std::string(config::VERSION));
}

// A release signed by the real minisign tool with the development key, served by the stage.
class UpdateOnWindows : public ::testing::Test {
protected:
    static std::string base64(const std::string& bytes) {
        // The length sodium gives includes a terminating NUL. Three bytes need 4 characters plus
        // the NUL, so the text starts with 5 and the resize below cuts it to 4.
        std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                          bytes.size(), sodium_base64_VARIANT_ORIGINAL);
        text.resize(text.size() - 1);
        return text;
    }
    static std::string read(const std::filesystem::path& path) {
        // Binary mode matters on Windows: text mode would turn CR LF into LF and change the bytes
        // of packages and signatures.
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void write(const std::filesystem::path& path, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a Linux tool or a server reads it.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Publishes `package` for windows-x86_64-nsis under `name`, signed for `signed_version`.
    void publish(const std::string& name, const std::string& package, const std::string& signed_version) {
        // The package must be in place before signing, and the signature must exist before the
        // manifest is built, because the manifest embeds it.
        write(stage().files() / name, package);
        // This path and the next are Linux paths, since minisign runs on the Linux side. Reading
        // and writing from here goes through files() instead.
        const std::string key = test::SOURCE_DIR + "/tools/devserver/updater-key/minisign.key";
        const std::string file = stage().files_linux() + "/" + name;
        // The text after -t is minisign's trusted comment, which the signature covers. Its fields
        // are separated by real tabs, and the single quotes keep them together as one shell
        // argument.
        ASSERT_TRUE(stage().run("minisign -S -s " + key + " -m " + file + " -t 'timestamp:1\tfile:" + name +
                                "\tversion:" + signed_version + "'"));
        // The offered version is fixed at 0.3.0 while signed_version goes only into the signed
        // comment, so a test can make the two disagree. The signature is the whole .minisig file
        // in base64.
        nlohmann::json manifest{{"version", "0.3.0"},
                                {"platforms",
                                 {{"windows-x86_64-nsis",
                                   {{"url", stage().url("https", "/files/" + name)},
                                    {"signature", base64(read(stage().files() / (name + ".minisig")))}}}}}};
        // Publishing "good.exe" thus leaves good.exe, good.exe.minisig and good.exe.json in the
        // served folder.
        write(stage().files() / (name + ".json"), manifest.dump());
    }

    updater::UpdateClient client(const std::string& endpoint) const {
        // The key file is passed on whole in base64, comment line included, in the same form as
        // the signature in the manifest.
        const std::string pubkey =
            read(test::from_linux(test::SOURCE_DIR + "/tools/devserver/updater-key/minisign.pub"));
        // Version 0.2.0 is below the manifest's 0.3.0, so a published release counts as an update.
        // The os, arch and installer kind together select the "windows-x86_64-nsis" entry.
        updater::ClientSettings settings{
            .endpoints = {endpoint},
            .pubkey = base64(pubkey),
            .install_mode = updater::InstallMode::Passive,
            .current_version = "0.2.0",
            .product_name = "Merrowin",
            .extra_ca_file = TEST_CA,
            .platform = {.os = "windows", .arch = "x86_64", .installer_kind = "nsis"},
            .limits = {.connect_time = 5s, .stall_bytes_per_second = 1024, .stall_window = 2s}};
        auto created = updater::UpdateClient::create(std::move(settings));
        if (!created) throw std::runtime_error(created.error());
        return std::move(*created);
    }

    // A download is held as a chain of separate pieces. Joining them in order gives bytes that can
    // be compared with the package.
    static std::string bytes_of(const updater::ByteChain& chain) {
        std::string bytes;
        for (auto piece : chain.pieces())
            bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return bytes;
    }
};

TEST_F(UpdateOnWindows, ChecksDownloadsAndVerifiesARelease) {
    const std::string package = "MZ" + std::string(200000, 'x');
    // Offered and signed as the same version, so both the signature and the version check can
    // pass.
    publish("good.exe", package, "0.3.0");
    auto release = client(stage().url("https", "/files/good.exe.json")).check();
    ASSERT_TRUE(release.has_value()) << release.error();
    ASSERT_TRUE(release->has_value());
    EXPECT_EQ((*release)->version, "0.3.0");
    // Sums the lengths reported by the progress callback, which must add up to the package's
    // 200002 bytes. The total is expected to be the full size at each call.
    std::uint64_t received = 0;
    // The download address comes from the release, not from the client's endpoint, so a second
    // client with a placeholder endpoint can fetch it.
    auto downloaded =
        client("https://localhost/unused")
            .download_and_verify(**release, [&](std::size_t length, std::optional<std::uint64_t> total) {
                received += length;
                EXPECT_EQ(total, package.size());
            });
    ASSERT_TRUE(downloaded.has_value()) << downloaded.error();
    EXPECT_EQ(bytes_of(*downloaded), package);
    EXPECT_EQ(received, package.size());
}

TEST_F(UpdateOnWindows, RefusesWhatDoesNotVerifyAndEndsWhereTheServerFails) {
    publish("tampered.exe", "MZ original", "0.3.0");
    // Replaces the package after signing with one of the same 11 bytes in length, so only the
    // content gives it away. The check still succeeds, as it reads just the manifest, and the
    // refusal comes with the download.
    write(stage().files() / "tampered.exe", "MZ 0riginal");
    auto tampered = client(stage().url("https", "/files/tampered.exe.json")).check();
    ASSERT_TRUE(tampered.has_value() && tampered->has_value());
    auto refused = client("https://localhost/unused").download_and_verify(**tampered, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "The signature verification failed");

    // Here the signature fits the bytes, but its signed comment says 0.4.0 while the manifest
    // offers 0.3.0. This keeps a validly signed package from being passed off as another version.
    publish("other-version.exe", "MZ other", "0.4.0");
    auto mismatched = client(stage().url("https", "/files/other-version.exe.json")).check();
    ASSERT_TRUE(mismatched.has_value() && mismatched->has_value());
    auto tampering = client("https://localhost/unused").download_and_verify(**mismatched, {});
    ASSERT_FALSE(tampering.has_value());
    EXPECT_THAT(tampering.error(), HasSubstr("signed for version 0.4.0"));

    // 204 means that there is no update: a value holding an empty optional, not an error.
    auto none = client(stage().url("https", "/s/204")).check();
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    // Unlike in the plain HTTP client, an error status is a failure here, because it leaves no
    // release to read.
    auto missing = client(stage().url("https", "/s/404")).check();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), updater::NO_VALID_RELEASE);
    // The server holds back the body after its head. The client's stall window of two seconds ends
    // the wait.
    auto stalled = client(stage().url("https", "/s/stall-after-head")).check();
    ASSERT_FALSE(stalled.has_value());
    EXPECT_THAT(stalled.error(), HasSubstr("Timeout was reached"));
}

// The user's Internet Settings for the length of a test, removed again afterwards.
class InternetSettingsValues {
public:
    // The writes go through void helpers because ASSERT macros return from their function with a
    // void value, which a constructor does not allow. A failed write marks the test as failed, but
    // the remaining values are still set.
    InternetSettingsValues(DWORD enable, const std::wstring& server, const std::wstring& bypass) {
        set_dword(L"ProxyEnable", enable);
        set_text(L"ProxyServer", server);
        set_text(L"ProxyOverride", bypass);
    }
    ~InternetSettingsValues() {
        // The values are deleted, not put back to what they were before. The destructor also runs
        // when an ASSERT leaves the test early, so later tests do not inherit the proxy.
        for (const wchar_t* name : {L"ProxyEnable", L"ProxyServer", L"ProxyOverride"}) {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, KEY, name);
        }
    }
    InternetSettingsValues(const InternetSettingsValues&) = delete;
    InternetSettingsValues& operator=(const InternetSettingsValues&) = delete;

private:
    static constexpr const wchar_t* KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    static void set_dword(const wchar_t* name, DWORD value) {
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, KEY, name, REG_DWORD, &value, sizeof(value)),
                  ERROR_SUCCESS);
    }
    static void set_text(const wchar_t* name, const std::wstring& value) {
        // A REG_SZ size is in bytes and includes the terminating NUL: "a" takes (1 + 1) * 2 = 4
        // bytes, and an empty text 2.
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, KEY, name, REG_SZ, value.c_str(),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
};

// Widens character by character, which is right for ASCII only. The proxy addresses and bypass
// lists here are plain ASCII.
std::wstring wide(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(ProxyOnWindows, InternetSettingsRouteRequestsUnlessOverridden) {
    const std::string proxy = "127.0.0.1:" + std::to_string(stage().port("proxy"));
    const std::string refusing = "127.0.0.1:" + std::to_string(stage().port("refusing_proxy"));
    const std::string target = "localhost:" + std::to_string(stage().port("https"));
    struct Case {
        const char* name;
        DWORD enable;
        std::string server, bypass;
        std::vector<std::string> tunnels;
    };
    // The target's host is "localhost". Both <local>, which covers names without a dot, and
    // LOCAL*, matched without regard to case, bypass the proxy, while "*.example;intranet" does
    // not. In "per scheme" the http entry names the refusing proxy, so taking the wrong entry
    // would fail the refresh.
    const Case cases[] = {
        {"one proxy", 1, proxy, "", {"proxy " + target}},
        {"per scheme", 1, "http=" + refusing + ";https=" + proxy, "", {"proxy " + target}},
        {"other names overridden", 1, proxy, "*.example;intranet", {"proxy " + target}},
        {"local names overridden", 1, proxy, "*.example;<local>", {}},
        {"wildcard override", 1, proxy, "LOCAL*", {}},
        {"disabled", 0, proxy, "", {}},
        {"no entry for the scheme", 1, "http=" + refusing, "", {}},
    };
    platform::InMemoryCredentialStore store;
    const std::string account = stage().url("https", "/s/token");
    ASSERT_TRUE(session::store_login(store, account, SAVED).has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, so each case starts with the previous case's values
        // removed.
        InternetSettingsValues values(c.enable, wide(c.server), wide(c.bypass));
        const std::size_t before = stage().requests().size();
        // The refresh succeeds with or without a proxy, so this alone does not tell which route
        // was taken. The tunnels compared below do.
        EXPECT_EQ(refresh(store, account),
                  session::RefreshOutcome(std::optional<std::string>("fresh-access")));
        EXPECT_EQ(tunnels_since(before), c.tunnels);
    }
}

TEST(ProxyOnWindows, AProxyThatRefusesFailsTheExchangeAndTheCheck) {
    InternetSettingsValues values(1, wide("127.0.0.1:" + std::to_string(stage().port("refusing_proxy"))),
                                  L"");
    platform::InMemoryCredentialStore store;
    const std::string account = stage().url("https", "/s/token");
    ASSERT_TRUE(session::store_login(store, account, SAVED).has_value());
    const std::size_t before = stage().requests().size();
    // The proxy's refusal is reported as a failure to send to the account's URL, with no mention
    // of the proxy.
    EXPECT_EQ(refresh(store, account), session::RefreshOutcome(std::unexpected(
                                           "could not refresh the login: error sending request for url (" +
                                           account + std::string(session::REFRESH_PATH) + ")")));

    // Created ahead of the check so that the line logged during it is captured.
    testing::CapturedLog log;
    auto client = updater::UpdateClient::create(
        {.endpoints = {stage().url("https", "/s/204")},
         .pubkey = "",
         .install_mode = updater::InstallMode::Passive,
         .current_version = "0.2.0",
         .product_name = "Merrowin",
         .extra_ca_file = TEST_CA,
         .platform = {.os = "windows", .arch = "x86_64", .installer_kind = "nsis"},
         .limits = {}});
    ASSERT_TRUE(client.has_value());
    auto checked = client->check();
    ASSERT_FALSE(checked.has_value());
    // Unlike the refresh error, the update client's error keeps curl's own words, including the
    // proxy's status.
    EXPECT_THAT(checked.error(), HasSubstr("CONNECT tunnel failed, response 403"));
    EXPECT_THAT(log.lines(), ::testing::Contains(HasSubstr("[ERROR] failed to check for updates: ")));
    // One attempt from the refresh and one from the check. Refused tunnels are recorded too, and
    // neither side tries again or goes around the proxy.
    EXPECT_EQ(tunnels_since(before).size(), 2u);
}

TEST(ProxyOnWindows, EnvironmentVariablesWinOverInternetSettings) {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(stage().port("proxy"));
    const std::string target = "localhost:" + std::to_string(stage().port("https"));
    // The settings name a proxy that refuses: only the environment's proxy may be used.
    InternetSettingsValues values(1, wide("127.0.0.1:" + std::to_string(stage().port("refusing_proxy"))),
                                  L"");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> variables;
        std::vector<std::string> tunnels;
    };
    const Case cases[] = {
        {"upper case", {{"HTTPS_PROXY", proxy}}, {"proxy " + target}},
        {"lower case", {{"https_proxy", proxy}}, {"proxy " + target}},
        {"all schemes", {{"ALL_PROXY", proxy}}, {"proxy " + target}},
        {"no_proxy", {{"HTTPS_PROXY", proxy}, {"NO_PROXY", "localhost"}}, {}},
        // The login goes to the proxy once it asks (the 407 leaves no tunnel behind).
        {"a login",
         {{"HTTPS_PROXY", "http://stage-user:stage-pass@127.0.0.1:" + std::to_string(stage().port("login_proxy"))}},
         {"login " + target}},
    };
    platform::InMemoryCredentialStore store;
    const std::string account = stage().url("https", "/s/token");
    ASSERT_TRUE(session::store_login(store, account, SAVED).has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<test::ScopedEnv>> environment;
        for (const auto& [name, value] : c.variables)
            environment.push_back(std::make_unique<test::ScopedEnv>(name, value));
        const std::size_t before = stage().requests().size();
        EXPECT_EQ(refresh(store, account),
                  session::RefreshOutcome(std::optional<std::string>("fresh-access")));
        EXPECT_EQ(tunnels_since(before), c.tunnels);
    }
}

}  // namespace
}  // namespace merrowin
