// The choice of proxy from the environment and the user's Internet Settings.
#include "platform/http/proxy.h"

#include <map>

#include <gtest/gtest.h>

namespace merrowin::platform::http {
namespace {

// Builds the environment from a map, so the variables of the machine running the tests play no
// part. A missing name gives nullopt, which is different from a variable set to an empty value.
ProxyEnvironment environment(std::map<std::string, std::string> variables) {
    return ProxyEnvironment::read([&](const char* name) -> std::optional<std::string> {
        auto it = variables.find(name);
        if (it == variables.end()) return std::nullopt;
        return it->second;
    });
}

TEST(ProxyEnvironment, ReadsBothCasesLowerCaseFirstAndSkipsEmptyValues) {
    // A value of blanks counts as empty, so all_proxy is passed over and ALL_PROXY supplies
    // "upper:3".
    auto both = environment({{"http_proxy", "lower:1"},
                             {"HTTP_PROXY", "upper:1"},
                             {"HTTPS_PROXY", "upper:2"},
                             {"all_proxy", " "},
                             {"ALL_PROXY", "upper:3"},
                             {"NO_PROXY", "example.com"}});
    EXPECT_EQ(both.http, "lower:1");
    EXPECT_EQ(both.https, "upper:2");
    EXPECT_EQ(both.all, "upper:3");
    EXPECT_EQ(both.no_proxy, "example.com");
    auto none = environment({{"https_proxy", ""}});
    EXPECT_EQ(none.https, std::nullopt);
}

TEST(ChooseProxy, EnvironmentFirstThenEnabledInternetSettings) {
    const InternetSettings settings{.proxy_enable = true,
                                    .proxy_server = "http=web:80;https=secure:443",
                                    .proxy_override = "*.intern.example;<local>"};
    InternetSettings disabled = settings;
    disabled.proxy_enable = false;
    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        std::optional<InternetSettings> settings;
        std::string scheme, host;
        ProxyChoice expected;
    };
    const Case cases[] = {
        {"nothing set", {}, std::nullopt, "https", "api.example", {}},
        {"scheme variable",
         {{"HTTPS_PROXY", "env:3128"}, {"NO_PROXY", "a.example"}},
         settings,
         "https",
         "api.example",
         {"env:3128", "a.example", "", ""}},
        {"other scheme's variable only",
         {{"http_proxy", "env:3128"}},
         std::nullopt,
         "https",
         "api.example",
         {}},
        {"plain http variable",
         {{"HTTP_PROXY", "env:3128"}},
         std::nullopt,
         "http",
         "api.example",
         {"env:3128", "", "", ""}},
        {"all_proxy as fallback",
         {{"ALL_PROXY", "socks5://env:1080"}},
         settings,
         "https",
         "api.example",
         {"socks5://env:1080", "", "", ""}},
        {"settings per scheme", {}, settings, "https", "api.example", {"http://secure:443", "", "", ""}},
        {"settings for http", {}, settings, "http", "api.example", {"http://web:80", "", "", ""}},
        {"settings disabled", {}, disabled, "https", "api.example", {}},
        {"settings override wildcard", {}, settings, "https", "app.INTERN.example", {}},
        {"settings override local", {}, settings, "https", "localhost", {}},
        {"no_proxy alone changes nothing",
         {{"NO_PROXY", "*"}},
         settings,
         "https",
         "api.example",
         {"http://secure:443", "", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_proxy(c.scheme, c.host, environment(c.variables), c.settings), c.expected);
    }
}

// Whatever the address's shape, nothing of the login stays in it.
TEST(ProxyCredentials, AreTakenOutOfTheAddressAndDecoded) {
    struct Case {
        std::string proxy;
        ProxyAddress expected;
    };
    const Case cases[] = {
        {"http://proxy.example:3128", {"http://proxy.example:3128", "", ""}},
        {"http://anna:s3cret@proxy.example:3128", {"http://proxy.example:3128", "anna", "s3cret"}},
        {"anna:s3cret@proxy.example:3128", {"proxy.example:3128", "anna", "s3cret"}},
        {"socks5://anna@proxy.example:1080/", {"socks5://proxy.example:1080/", "anna", ""}},
        {"http://a%40b:p%3Aq%2@proxy.example", {"http://proxy.example", "a@b", "p:q%2"}},
        {"http://anna:p@ss@proxy.example", {"http://proxy.example", "anna", "p@ss"}},
        {"ftp://anna:s3cret@", {"ftp://", "anna", "s3cret"}},
        {"http://proxy.example/a@b", {"http://proxy.example/a@b", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxy);
        EXPECT_EQ(split_proxy_credentials(c.proxy), c.expected);
    }

    const InternetSettings settings{
        .proxy_enable = true, .proxy_server = "anna:s3cret@secure:443", .proxy_override = ""};
    const ProxyChoice split{
        .proxy = "http://secure:443", .no_proxy = "", .user = "anna", .password = "s3cret"};
    EXPECT_EQ(choose_proxy("https", "api.example", environment({}), settings), split);
    EXPECT_EQ(choose_proxy("https", "api.example",
                           environment({{"HTTPS_PROXY", "http://anna:s3cret@secure:443"}}), std::nullopt),
              split);
}

TEST(InternetSettingsProxy, PlainAndPerSchemeForms) {
    struct Case {
        std::string server, scheme;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"proxy.example:8080", "https", "http://proxy.example:8080"},
        {" proxy.example:8080 ", "http", "http://proxy.example:8080"},
        {"http=a:1;https=b:2", "https", "http://b:2"},
        {"HTTPS=b:2;http=a:1", "https", "http://b:2"},
        {"http=a:1", "https", std::nullopt},
        {"http=a:1;socks=s:1080", "https", "socks4a://s:1080"},
        {"https=;socks=s:1080", "https", "socks4a://s:1080"},
        {"https=https://b:2", "https", "https://b:2"},
        {"", "https", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server + " for " + c.scheme);
        EXPECT_EQ(internet_settings_proxy(c.server, c.scheme), c.expected);
    }
}

TEST(ProxyOverride, NamesWildcardsAndLocal) {
    struct Case {
        std::string host, list;
        bool expected;
    };
    const Case cases[] = {
        {"localhost", "<local>", true},
        {"LOCALHOST", "<LOCAL>", true},
        {"intranet", "other.example; <local>", true},
        {"api.example", "<local>", false},
        {"127.0.0.1", "<local>", false},
        {"[::1]", "<local>", false},
        {"api.example", "API.example", true},
        {"api.example", "api.example.org", false},
        {"a.b.example", "*.example", true},
        {"example", "*.example", false},
        {"10.1.2.3", "10.*", true},
        {"110.1.2.3", "10.*", false},
        {"local-host", "local*host", true},
        {"localhost", "local*hosts", false},
        {"anything", "*", true},
        {"api.example", ";;", false},
    };
    for (const auto& c : cases) {
        // Names the host and the list in a failure message, since all cases share one assertion.
        SCOPED_TRACE(c.host + " against " + c.list);
        EXPECT_EQ(overridden(c.host, c.list), c.expected);
    }
}

}  // namespace
}  // namespace merrowin::platform::http
