#include "platform/http/proxy.h"

#include <cstdlib>
#include <vector>

#include "foundation/base/ascii.h"
#include "foundation/base/wildcard.h"
#include "foundation/url/url.h"

namespace merrowin::platform::http {
namespace {

std::string_view trim(std::string_view text) {
    constexpr std::string_view BLANKS = " \t\r\n";
    std::size_t first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

// Pieces are trimmed and empty ones dropped, so "a; ;b" gives "a" and "b", and empty text gives no
// pieces.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        std::size_t end = text.find(separator);
        if (auto part = trim(text.substr(0, end)); !part.empty()) parts.push_back(part);
        if (end == std::string_view::npos) return parts;
        text.remove_prefix(end + 1);
    }
}

// A ProxyServer entry names an HTTP proxy unless it says otherwise.
std::string with_scheme(std::string_view proxy, std::string_view default_scheme) {
    if (proxy.find("://") != std::string_view::npos) return std::string(proxy);
    return std::string(default_scheme) + "://" + std::string(proxy);
}

ProxyChoice without_credentials(std::string_view proxy, std::string no_proxy) {
    auto split = split_proxy_credentials(proxy);
    return {.proxy = std::move(split.address),
            .no_proxy = std::move(no_proxy),
            .user = std::move(split.user),
            .password = std::move(split.password)};
}

std::optional<std::string> process_environment(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only use
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

ProxyAddress split_proxy_credentials(std::string_view proxy) {
    std::size_t separator = proxy.find("://");
    std::size_t authority = separator == std::string_view::npos ? 0 : separator + 3;
    std::size_t authority_end = proxy.find_first_of("/?#", authority);
    if (authority_end == std::string_view::npos) authority_end = proxy.size();
    std::size_t at = proxy.substr(0, authority_end).rfind('@');
    if (at == std::string_view::npos || at < authority)
        return {.address = std::string(proxy), .user = {}, .password = {}};
    std::string_view userinfo = proxy.substr(authority, at - authority);
    std::size_t colon = userinfo.find(':');
    return {.address = std::string(proxy.substr(0, authority)) + std::string(proxy.substr(at + 1)),
            .user = url::percent_decoded(userinfo.substr(0, colon)),
            .password = colon == std::string_view::npos ? std::string()
                                                        : url::percent_decoded(userinfo.substr(colon + 1))};
}

// An empty lookup function selects the real process environment; a caller can supply another
// source instead.
ProxyEnvironment ProxyEnvironment::read(
    const std::function<std::optional<std::string>(const char*)>& lookup) {
    auto get = [&](const char* name) { return lookup ? lookup(name) : process_environment(name); };
    // The lower-case name first, as curl and most tools read them.
    auto either = [&](const char* lower_name, const char* upper_name) -> std::optional<std::string> {
        for (const char* name : {lower_name, upper_name}) {
            // A blank value counts as unset, so the search goes on to the upper-case name.
            if (auto value = get(name); value && !trim(*value).empty()) return std::string(trim(*value));
        }
        return std::nullopt;
    };
    return {.http = either("http_proxy", "HTTP_PROXY"),
            .https = either("https_proxy", "HTTPS_PROXY"),
            .all = either("all_proxy", "ALL_PROXY"),
            .no_proxy = either("no_proxy", "NO_PROXY")};
}

std::optional<std::string> internet_settings_proxy(std::string_view proxy_server, std::string_view scheme) {
    auto entries = split(proxy_server, ';');
    if (entries.size() == 1 && entries[0].find('=') == std::string_view::npos) {
        return with_scheme(entries[0], "http");
    }
    std::optional<std::string> socks;
    for (auto entry : entries) {
        std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) continue;
        auto name = trim(entry.substr(0, equals));
        auto proxy = trim(entry.substr(equals + 1));
        if (proxy.empty()) continue;
        if (equal_ignoring_ascii_case(name, scheme)) return with_scheme(proxy, "http");
        if (equal_ignoring_ascii_case(name, "socks")) socks = with_scheme(proxy, "socks4a");
    }
    return socks;
}

bool overridden(std::string_view host, std::string_view proxy_override) {
    for (auto entry : split(proxy_override, ';')) {
        if (equal_ignoring_ascii_case(entry, "<local>")) {
            if (host.find_first_of(".:[") == std::string_view::npos) return true;
        } else if (wildcard_matches(entry, host, {.ignore_ascii_case = true})) {
            return true;
        }
    }
    return false;
}

ProxyChoice choose_proxy(std::string_view scheme, std::string_view host, const ProxyEnvironment& environment,
                         const std::optional<InternetSettings>& settings) {
    const std::optional<std::string>& scheme_proxy = scheme == "http" ? environment.http : environment.https;
    if (const auto& proxy = scheme_proxy ? scheme_proxy : environment.all) {
        return without_credentials(*proxy, environment.no_proxy.value_or(""));
    }
    if (!settings || !settings->proxy_enable || overridden(host, settings->proxy_override)) return {};
    return without_credentials(internet_settings_proxy(settings->proxy_server, scheme).value_or(""), "");
}

#ifndef _WIN32
std::optional<InternetSettings> InternetSettings::read() {
    return std::nullopt;
}
#endif

}  // namespace merrowin::platform::http
