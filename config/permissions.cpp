/*
 * Builds the table of command grants from the shell's catalogue and answers whether a page may
 * invoke a command. An origin becomes a URL pattern, which for_origin places beside a local grant
 * for each allowed command. On a call, allows picks the command's entry, classes the page's URL as
 * local or remote, and needs one grant to fit both that class and a label. Whatever is not granted
 * is refused, an unparseable URL included.
 */
#include "config/permissions.h"

#include <algorithm>

#include "foundation/base/wildcard.h"
#include "config/config.h"
#include "foundation/url/url.h"

namespace merrowin::config {
namespace {

bool component_matches(const std::string& pattern, std::string_view value) {
    return pattern == "*" || pattern == value;
}

std::string port_text(const url::Url& url) {
    // No port gives "", so a pattern with port "" refuses a URL whose port reads "8443".
    return url.port() ? std::to_string(*url.port()) : "";
}

bool is_local(const url::Url& url) {
    // An absent host compares unequal here, so the scheme alone doesn't make a page local.
    return url.scheme() == LOCAL_CONTENT_SCHEME && url.host() == LOCAL_CONTENT_HOST;
}

}  // namespace

bool UrlPattern::matches(std::string_view text) const {
    auto url = url::parse(text);
    if (!url) return false;
    // Every component has to match; an absent host, query or fragment counts as "", which "*" also
    // accepts.
    return component_matches(protocol, url->scheme()) && component_matches(username, url->username()) &&
           component_matches(password, url->password()) &&
           component_matches(hostname, url->host().value_or("")) &&
           component_matches(port, port_text(*url)) && component_matches(pathname, url->path()) &&
           component_matches(search, url->query().value_or("")) &&
           component_matches(hash, url->fragment().value_or(""));
}

std::optional<UrlPattern> origin_pattern(std::string_view origin) {
    auto url = url::parse(origin);
    if (!url || !url->host()) return std::nullopt;
    UrlPattern pattern;
    pattern.protocol = std::string(url->scheme());
    pattern.hostname = std::string(*url->host());
    pattern.port = port_text(*url);
    // An origin has no path (or "/"), query or fragment: all widen to the wildcard.
    auto path = url->path();
    if (!path.empty() && path != "/") pattern.pathname = std::string(path);
    if (url->query() && !url->query()->empty()) pattern.search = std::string(*url->query());
    if (url->fragment() && !url->fragment()->empty()) pattern.hash = std::string(*url->fragment());
    return pattern;
}

PermissionTable PermissionTable::built_in() {
    return for_origin(WEB_APP_ORIGIN);
}

PermissionTable PermissionTable::for_origin(std::string_view origin) {
    // An origin that fails to parse leaves this empty: the remote grants then match nothing, while
    // the local ones still hold.
    auto web_app = origin_pattern(origin);
    std::vector<CommandGrants> granted;
    for (const auto& permission : SHELL_PERMISSIONS) {
        // Deny entries are skipped, not stored as overrides; a command is refused by having no
        // entry.
        if (permission.effect != Effect::Allow) continue;
        granted.push_back({std::string(permission.command),
                           {
                               {Context::Local, std::nullopt, {std::string(MAIN_WINDOW_LABEL)}, {}},
                               {Context::Remote, web_app, {std::string(MAIN_WINDOW_LABEL)}, {}},
                           }});
    }
    return PermissionTable(std::move(granted));
}

bool PermissionTable::allows(std::string_view command, std::string_view window_label,
                             std::string_view webview_label, std::string_view url, bool failure_page) const {
    if (failure_page) return false;
    // Only the first entry for a command is consulted, so all its grants must sit together in that
    // one.
    auto entry = std::ranges::find(granted_, command, &CommandGrants::command);
    if (entry == granted_.end()) return false;
    auto parsed = url::parse(url);
    bool local = parsed && is_local(*parsed);
    auto label_matches = [&](const Grant& grant) {
        // Either label is enough. An empty list matches nothing, so for grants from for_origin,
        // with no webviews, the window label decides.
        return std::ranges::any_of(grant.webviews,
                                   [&](const auto& p) { return glob_matches(p, webview_label); }) ||
               std::ranges::any_of(grant.windows,
                                   [&](const auto& p) { return glob_matches(p, window_label); });
    };
    return std::ranges::any_of(entry->grants, [&](const Grant& grant) {
        // A local page can't use a remote grant, even one whose pattern would match its URL.
        bool context_matches =
            grant.context == Context::Local ? local : !local && grant.url && grant.url->matches(url);
        return context_matches && label_matches(grant);
    });
}

bool glob_matches(std::string_view pattern, std::string_view text) {
    return wildcard_matches(pattern, text, {.question_mark = true});
}

}  // namespace merrowin::config
