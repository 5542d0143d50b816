// Which proxy a request goes through: the proxy environment variables first (both cases), then, on
// Windows, the user's Internet Settings (ProxyEnable, ProxyServer, ProxyOverride), as browsers and
// the system's own HTTP stack read them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace merrowin::platform::http {

// The proxy variables of the environment; an empty variable counts as unset.
struct ProxyEnvironment {
    std::optional<std::string> http;      // http_proxy, else HTTP_PROXY
    std::optional<std::string> https;     // https_proxy, else HTTPS_PROXY
    std::optional<std::string> all;       // all_proxy, else ALL_PROXY
    std::optional<std::string> no_proxy;  // no_proxy, else NO_PROXY

    // Read through `lookup` (the process environment by default).
    [[nodiscard]] static ProxyEnvironment read(
        const std::function<std::optional<std::string>(const char*)>& lookup = {});
};

// The values of the user's Internet Settings key that name a proxy.
struct InternetSettings {
    bool proxy_enable = false;
    std::string proxy_server;    // "host:port", or "http=host:port;https=host:port;socks=host:port"
    std::string proxy_override;  // "name;*.domain;10.*;<local>"

    // The current user's values; nothing on systems without them.
    [[nodiscard]] static std::optional<InternetSettings> read();
};

// A proxy address apart from the user name and password it held.
struct ProxyAddress {
    std::string address;  // holds neither
    std::string user;
    std::string password;

    bool operator==(const ProxyAddress&) const = default;
};

// Takes the user name and password out of `proxy` ("http://user:pass@host:3128" gives
// "http://host:3128", "user" and "pass", percent-decoded), so that no error text about the address
// can carry them. Everything before the last "@" of the authority counts as them, whether or not
// the rest is a usable address.
[[nodiscard]] ProxyAddress split_proxy_credentials(std::string_view proxy);

// What curl is told for one request.
struct ProxyChoice {
    std::string proxy;     // empty: connect directly; never holds a user name or password
    std::string no_proxy;  // hosts curl reaches directly although a proxy is set (curl's list form)
    std::string user;      // the proxy's user name and password, given to curl apart
    std::string password;

    bool operator==(const ProxyChoice&) const = default;
};

// The proxy for a request to `scheme`://`host` ("https", "localhost"). An environment proxy for
// the scheme wins (with NO_PROXY); without one, enabled Internet Settings give theirs unless
// ProxyOverride names the host. Its user name and password, wherever it came from, are split off.
[[nodiscard]] ProxyChoice choose_proxy(std::string_view scheme, std::string_view host,
                                       const ProxyEnvironment& environment,
                                       const std::optional<InternetSettings>& settings);

// The proxy ProxyServer names for `scheme`: the one proxy of the plain form, else the scheme's own
// entry, else a "socks=" entry; nothing when none applies.
[[nodiscard]] std::optional<std::string> internet_settings_proxy(std::string_view proxy_server,
                                                                 std::string_view scheme);

// Whether ProxyOverride sends `host` directly: an entry that matches it without regard to case,
// where "*" stands for any run of characters, or "<local>" for a name without a dot.
[[nodiscard]] bool overridden(std::string_view host, std::string_view proxy_override);

}  // namespace merrowin::platform::http
