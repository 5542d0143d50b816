/*
 * Checks who may call which native command. Most of the work is done by a table of window, address
 * and command run against a permission table made for a fixed origin; the other tests cover the
 * built-in table, the failure page, the pattern made from an origin, the permission catalogue and
 * the glob matcher. The cases that must be refused mostly differ from an allowed one in a single
 * respect, so a failure points at the rule that gave way.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include "config/config.h"

namespace merrowin::config {
namespace {

TEST(Permissions, LookupAcrossWindowsAddressesAndNames) {
    // A fixed origin keeps the rows below independent of the web app URL the build is configured
    // with.
    auto table = PermissionTable::for_origin("https://app.merrowin.no");
    struct Case {
        std::string_view window;
        std::string_view url;
        std::string_view command;
        bool allowed;
    };
    // The allowed rows show what is ignored: path, query, fragment, the default port 443 written
    // out and the case of the host. Scheme, any other port, subdomains and lookalike hosts count.
    // Window labels and commands must match exactly, so one trailing space or capital letter is
    // enough for a refusal. The shell's own scheme is granted to the main window but not to a
    // popup.
    const Case cases[] = {
        {"main", "https://app.merrowin.no/", "session_store", true},
        {"main", "https://app.merrowin.no/a/b?c=1#d", "session_refresh", true},
        {"main", "https://app.merrowin.no:443/x", "session_clear", true},
        {"main", "https://APP.Merrowin.no/x", "session_store", true},
        {"main", "merrowin-shell://localhost/index.html", "session_store", true},
        {"main", "http://app.merrowin.no/", "session_store", false},
        {"main", "https://app.merrowin.no:8443/", "session_store", false},
        {"main", "https://idporten.no/", "session_refresh", false},
        {"main", "https://evil.app.merrowin.no/", "session_store", false},
        {"main", "https://app.merrowin.no.evil.com/", "session_store", false},
        {"main", "about:blank", "session_store", false},
        {"main", "not a url", "session_store", false},
        {"popup-0", "https://app.merrowin.no/", "session_store", false},
        {"popup-0", "merrowin-shell://localhost/", "session_clear", false},
        {"main ", "https://app.merrowin.no/", "session_store", false},
        {"Main", "https://app.merrowin.no/", "session_store", false},
        {"main", "https://app.merrowin.no/", "Session_store", false},
        {"main", "https://app.merrowin.no/", "session_store ", false},
        {"main", "https://app.merrowin.no/", "session_login", false},
        {"main", "https://app.merrowin.no/", "allow-session-store", false},
        {"main", "https://app.merrowin.no/", "plugin:window|close", false},
        {"main", "https://app.merrowin.no/", "plugin:webview|create_webview_window", false},
        {"main", "https://app.merrowin.no/", "plugin:event|emit", false},
        {"main", "https://app.merrowin.no/", "plugin:path|resolve_directory", false},
        {"main", "https://app.merrowin.no/", "plugin:dialog|message", false},
        {"main", "https://app.merrowin.no/", "plugin:dialog|confirm", false},
        {"main", "https://app.merrowin.no/", "plugin:log|log", false},
        {"main", "https://app.merrowin.no/", "plugin:opener|open_url", false},
        {"main", "https://app.merrowin.no/", "plugin:updater|check", false},
        {"main", "https://app.merrowin.no/", "plugin:window-state|save_window_state", false},
        {"main", "https://app.merrowin.no/", "", false},
    };
    for (const auto& c : cases) {
        // The window's label is given twice, as both label arguments. The streamed text names the
        // failing row, since the loop carries on after a mismatch.
        EXPECT_EQ(table.allows(c.command, c.window, c.window, c.url), c.allowed)
            << c.window << " | " << c.url << " | " << c.command;
    }
}

TEST(Permissions, TheBuiltInTableGrantsTheConfiguredWebApp) {
    auto table = PermissionTable::built_in();
    // The configured URL ends in a slash, so a relative path can be appended directly.
    auto page = web_app_url().href() + "invoices?year=2026#top";
    EXPECT_TRUE(table.allows("session_refresh", "main", "main", page));
    EXPECT_FALSE(table.allows("session_refresh", "popup-1", "popup-1", page));
}

// The last argument marks the failure page. The web app's own address is refused with true and
// allowed with false, so the flag alone decides.
TEST(Permissions, TheShellsFailurePageMatchesNoGrantWhateverItsAddress) {
    auto table = PermissionTable::built_in();
    for (auto command : {"session_store", "session_refresh", "session_clear"}) {
        for (const auto& page :
             {web_app_url().href(), std::string("merrowin-shell://localhost/"), std::string("about:blank")}) {
            EXPECT_FALSE(table.allows(command, "main", "main", page, true)) << command << " " << page;
        }
        EXPECT_TRUE(table.allows(command, "main", "main", web_app_url().href(), false)) << command;
    }
}

TEST(Permissions, OriginPatternWidensPathQueryAndFragment) {
    auto pattern = origin_pattern("https://app.merrowin.no");
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(pattern->protocol, "https");
    EXPECT_EQ(pattern->hostname, "app.merrowin.no");
    // The default port is left empty, in line with how a URL serialises it; only a differing port
    // such as 47800 is spelled out.
    EXPECT_EQ(pattern->port, "");
    EXPECT_EQ(pattern->pathname, "*");
    EXPECT_EQ(pattern->search, "*");
    EXPECT_EQ(pattern->hash, "*");
    auto with_port = origin_pattern("http://127.0.0.1:47800");
    ASSERT_TRUE(with_port.has_value());
    EXPECT_EQ(with_port->port, "47800");
    // "null" is how an opaque origin, such as that of about:blank, is serialised; it must not turn
    // into a pattern.
    EXPECT_FALSE(origin_pattern("null").has_value());
}

TEST(Permissions, CatalogueHasSixPermissionsOfWhichTheAllowOnesAreGranted) {
    int allow = 0;
    for (const auto& permission : SHELL_PERMISSIONS) {
        // The identifier is the effect and the command with underscores turned into hyphens:
        // session_store becomes allow-session-store or deny-session-store.
        std::string expected = std::string(permission.effect == Effect::Allow ? "allow-" : "deny-");
        for (char c : permission.command) expected += c == '_' ? '-' : c;
        EXPECT_EQ(permission.identifier, expected);
        // The comparison adds 1 for an allow entry and 0 for a deny entry.
        allow += permission.effect == Effect::Allow;
    }
    EXPECT_EQ(allow, 3);
}

TEST(Permissions, GlobMatching) {
    EXPECT_TRUE(glob_matches("main", "main"));
    EXPECT_FALSE(glob_matches("main", "main2"));
    EXPECT_TRUE(glob_matches("popup-*", "popup-12"));
    // Here '?' takes "o", the first '*' takes "up" and the last one takes "1".
    EXPECT_TRUE(glob_matches("p?p*-*", "popup-1"));
    // '?' stands for exactly one character, and "12" is two.
    EXPECT_FALSE(glob_matches("popup-?", "popup-12"));
    EXPECT_TRUE(glob_matches("*", ""));
    // A '*' in the pattern is a wildcard even where the label has a '*' of its own.
    EXPECT_TRUE(glob_matches("a*b", "a*xb"));
    EXPECT_FALSE(glob_matches("Main", "main")) << "labels keep their case";
}

}  // namespace
}  // namespace merrowin::config
