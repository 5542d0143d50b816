// The HTTP client of the Linux program (libsoup) against local servers: failures and their kinds,
// the head before a stalled body, the proxy from the environment (with a login), what a redirect
// to another origin carries, and the connections a client leaves behind. (The Windows client is
// tested the same way under Wine: tests/win32/network_test.cpp; the checks both run are in
// tests/support/http_client_contract.h.)
#include "platform/http/http_client.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/http_client_contract.h"
#include "support/network_stage_linux.h"
#include "support/test_environment.h"

namespace merrowin::platform::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string TEST_CA = std::string(MERROWIN_SOURCE_DIR) + "/tools/devserver/tls/ca.crt";

test::LinuxNetworkStage& stage() {
    return test::LinuxNetworkStage::shared();
}

Client client(std::optional<std::chrono::milliseconds> limit = 10s, bool allow_plain_http = false) {
    return test::make_test_client("http-client-test", TEST_CA, limit, allow_plain_http);
}

// What the stage saw after `since` requests: "connect" and "unauthorized" entries of the proxies,
// the paths of the servers' requests.
std::vector<nlohmann::json> seen_since(std::size_t since) {
    auto all = stage().requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(since, all.size())), all.end()};
}

// The proxy variables cleared, so that only what a case sets applies.
struct NoProxyEnvironment {
    test::ScopedEnv variables[8] = {{"http_proxy", ""},  {"HTTP_PROXY", ""},  {"https_proxy", ""},
                                    {"HTTPS_PROXY", ""}, {"all_proxy", ""},   {"ALL_PROXY", ""},
                                    {"no_proxy", ""},    {"NO_PROXY", ""}};
};

TEST(HttpClient, FailuresCarryTheirKind) {
    NoProxyEnvironment no_proxy;
    const test::FailureCase cases[] = {
        {"plain http refused", stage().url("http", "/s/200"), FailureKind::Request, "Unsupported protocol"},
        {"not a URL", "https://", FailureKind::Request, "URL rejected"},
        {"certificate of another name", stage().url("https_wrong_name", "/s/200"), FailureKind::Sending,
         "does not match the host name"},
        {"certificate of an unknown issuer", stage().url("https_self_signed", "/s/200"), FailureKind::Sending,
         "issuer is not trusted"},
        {"TLS to a plain server", "https://localhost:" + std::to_string(stage().port("http")) + "/s/200",
         FailureKind::Sending, ""},
        {"no answer in time", stage().url("silent", "/s/200"), FailureKind::Sending,
         "Timeout was reached: no complete answer within 1000 ms"},
        {"redirect loop", stage().url("https", "/s/redirect-loop"), FailureKind::Redirect, "more than 10 redirects"},
        {"redirect to plain http", stage().url("https", "/s/redirect-to?" + stage().url("http", "/s/200")),
         FailureKind::Redirect, "not followed"},
        {"body cut short", stage().url("https", "/s/truncated"), FailureKind::Body, ""},
    };
    test::check_failure_kinds(cases, [] { return client(1s); });
    auto answering = client();
    test::check_error_status_is_an_answer(answering, stage().url("https", "/s/403"));
}

TEST(HttpClient, TheHeadArrivesWhileTheBodyStalls) {
    NoProxyEnvironment no_proxy;
    // The server holds the body for two minutes; the exchange's limit is one.
    auto stalled = client(60s);
    test::check_head_before_stalled_body(stalled, stage().url("https", "/s/stall-after-head"));
}

TEST(HttpClient, TheEnvironmentsProxyCarriesTheRequestWithItsLogin) {
    stage();  // started before the variables are set, so that it goes direct itself
    const std::string target = "localhost:" + std::to_string(stage().port("https"));
    auto proxy = [](const char* server, const std::string& login = "") {
        return "http://" + login + "127.0.0.1:" + std::to_string(stage().port(server));
    };
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> variables;
        bool succeeds;
        std::vector<std::string> seen;  // the proxies' entries
    };
    const Case cases[] = {
        {"upper case", {{"HTTPS_PROXY", proxy("proxy")}}, true, {"proxy connect " + target}},
        {"lower case, no scheme", {{"https_proxy", proxy("proxy").substr(7)}}, true, {"proxy connect " + target}},
        {"all schemes", {{"ALL_PROXY", proxy("proxy")}}, true, {"proxy connect " + target}},
        {"no_proxy names the host", {{"HTTPS_PROXY", proxy("refusing_proxy")}, {"NO_PROXY", "example.org, localhost"}},
         true, {}},
        {"no_proxy names its domain", {{"HTTPS_PROXY", proxy("refusing_proxy")}, {"NO_PROXY", ".localhost"}}, true, {}},
        {"no_proxy names every host", {{"HTTPS_PROXY", proxy("refusing_proxy")}, {"NO_PROXY", "*"}}, true, {}},
        {"no_proxy names another host", {{"HTTPS_PROXY", proxy("proxy")}, {"NO_PROXY", "notlocalhost,host"}}, true,
         {"proxy connect " + target}},
        {"a refusing proxy", {{"HTTPS_PROXY", proxy("refusing_proxy")}}, false, {"refusing connect " + target}},
        {"a login", {{"HTTPS_PROXY", proxy("login_proxy", "stage-user:stage-pass@")}}, true,
         {"login unauthorized " + target, "login connect " + target}},
        {"a percent-encoded login", {{"HTTPS_PROXY", proxy("login_proxy", "stage%2Duser:stage%2Dpass@")}}, true,
         {"login unauthorized " + target, "login connect " + target}},
        {"a wrong login", {{"HTTPS_PROXY", proxy("login_proxy", "stage-user:wrong-s3cret@")}}, false,
         {"login unauthorized " + target, "login unauthorized " + target}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoProxyEnvironment cleared;
        std::vector<std::unique_ptr<test::ScopedEnv>> variables;
        for (const auto& [name, value] : c.variables) variables.push_back(std::make_unique<test::ScopedEnv>(name, value));
        const std::size_t before = stage().requests().size();
        auto head = client().get(stage().url("https", "/s/200"), {}, {});
        EXPECT_EQ(head.has_value(), c.succeeds) << (head ? std::to_string(head->status) : head.error().description);
        if (head) {
            EXPECT_EQ(head->status, 200);
        } else {
            EXPECT_THAT(head.error().description, Not(HasSubstr("s3cret")));
        }
        std::vector<std::string> seen;
        for (const auto& entry : seen_since(before)) {
            for (const char* kind : {"connect", "unauthorized"}) {
                if (entry.contains(kind)) {
                    seen.push_back(entry["proxy"].get<std::string>() + " " + kind + " " +
                                   entry[kind].get<std::string>());
                }
            }
        }
        EXPECT_EQ(seen, c.seen);
    }
}

TEST(HttpClient, ARedirectToAnotherOriginCarriesNoCredentials) {
    NoProxyEnvironment no_proxy;
    const Header headers[] = {{"Authorization", "Bearer s3cret"}, {"Accept", "application/json"}};
    struct Case {
        const char* name;
        std::string to;
        bool authorization_follows;
    };
    const Case cases[] = {
        {"same origin", stage().url("https", "/s/200"), true},
        // Another scheme and port: the plain server (allowed here) records what reaches it.
        {"another origin", stage().url("http", "/s/200"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = stage().requests().size();
        auto head = client(10s, true).get(stage().url("https", "/s/redirect-to?" + c.to), headers, {});
        ASSERT_TRUE(head.has_value()) << head.error().description;
        EXPECT_EQ(head->status, 200);
        const auto seen = seen_since(before);
        ASSERT_EQ(seen.size(), 2u);
        auto has = [&](const nlohmann::json& request, const char* name) {
            for (const auto& field : request["headers"]) {
                if (field[0] == name) return true;
            }
            return false;
        };
        EXPECT_TRUE(has(seen[0], "Authorization"));
        EXPECT_EQ(has(seen[1], "Authorization"), c.authorization_follows);
        EXPECT_TRUE(has(seen[1], "Accept"));
    }
}

std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator()));
}

TEST(HttpClient, AClientsConnectionsCloseWithIt) {
    NoProxyEnvironment no_proxy;
    (void)client().get(stage().url("https", "/s/200"), {}, {});  // GLib's own descriptors, once
    const std::size_t before = open_descriptors();
    for (int i = 0; i < 20; ++i) {
        auto head = client().get(stage().url("https", "/s/200"), {}, {});
        ASSERT_TRUE(head.has_value()) << head.error().description;
    }
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace merrowin::platform::http
