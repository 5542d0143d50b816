// Which pages may invoke which native commands. Built in, never changed at run time; the only
// grants are the three login commands for the main window's pages of the web app.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace merrowin::config {

enum class Effect { Allow, Deny };

struct Permission {
    std::string_view identifier;
    std::string_view command;
    Effect effect;
};

// The shell's own catalogue. The allow permissions are granted; the deny ones exist for
// completeness and are granted to nobody.
inline constexpr std::array<Permission, 6> SHELL_PERMISSIONS = {{
    {"allow-session-clear", "session_clear", Effect::Allow},
    {"allow-session-refresh", "session_refresh", Effect::Allow},
    {"allow-session-store", "session_store", Effect::Allow},
    {"deny-session-clear", "session_clear", Effect::Deny},
    {"deny-session-refresh", "session_refresh", Effect::Deny},
    {"deny-session-store", "session_store", Effect::Deny},
}};

// The shell's own content, if it ever shows any, is served under this scheme and host.
inline constexpr std::string_view LOCAL_CONTENT_SCHEME = "merrowin-shell";
inline constexpr std::string_view LOCAL_CONTENT_HOST = "localhost";

// A URL pattern whose components are exact texts or the wildcard "*".
struct UrlPattern {
    std::string protocol;
    std::string username = "*";
    std::string password = "*";
    std::string hostname;
    std::string port;  // "" means the scheme's default port
    std::string pathname = "*";
    std::string search = "*";
    std::string hash = "*";

    [[nodiscard]] bool matches(std::string_view url) const;
};

// The pattern of an origin ("https://app.merrowin.no"), widened to every path, query and fragment.
[[nodiscard]] std::optional<UrlPattern> origin_pattern(std::string_view origin);

enum class Context { Local, Remote };

struct Grant {
    Context context;
    std::optional<UrlPattern> url;  // for remote grants
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
};

struct CommandGrants {
    std::string command;
    std::vector<Grant> grants;
};

class PermissionTable {
public:
    explicit PermissionTable(std::vector<CommandGrants> granted) : granted_(std::move(granted)) {}

    // The shell's table: each allowed command for window "main", locally and on the web app.
    [[nodiscard]] static PermissionTable built_in();
    // The same grants for the web app at `origin`.
    [[nodiscard]] static PermissionTable for_origin(std::string_view origin);

    // `failure_page`: the window shows the shell's own failure page, which no grant matches,
    // whatever its URL.
    [[nodiscard]] bool allows(std::string_view command, std::string_view window_label,
                              std::string_view webview_label, std::string_view url, bool failure_page = false) const;

private:
    std::vector<CommandGrants> granted_;
};

// Glob matching of labels: "*" any run of characters, "?" one character.
[[nodiscard]] bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace merrowin::config
