/*
 * Runs the three login commands as coroutines that share one pattern: check the caller, work on
 * the store, answer the invocation. The value a passed check returns is the account the store
 * calls use, so no command takes an account from the page. Direct store calls go through
 * run_blocking, and refresh_login does its own scheduling. Each path through a command ends in one
 * reject or one resolve, and a refused caller is answered before the store is touched.
 */
#include "session/session_commands.h"

#include <algorithm>

#include <sodium.h>

#include "config/config.h"
#include "foundation/log/log.h"
#include "platform/core/runtime.h"
#include "session/credential.h"
#include "session/refresh.h"
#include "session/report.h"
#include "foundation/url/url.h"

namespace merrowin::session {
namespace {

// The padding sign '=' is not in this set, so a padded segment is refused.
bool is_base64url(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Overwrites a token's bytes before its buffer goes.
void wipe(std::string& secret) {
    // Zeroing has to come before clear(), which sets the size to 0 and would leave nothing to
    // overwrite. A plain memset could be optimised away here; sodium_memzero is not.
    if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace

std::expected<std::string, std::string> check_login_caller(const platform::Caller& caller) {
    auto page = url::parse(caller.url);
    // An address that does not parse gets "null", the standard text of an opaque origin, and so
    // goes through the same comparison as the others.
    std::string origin = page ? page->origin() : "null";
    if (caller.failure_page || origin != config::WEB_APP_ORIGIN || caller.window_label != config::MAIN_WINDOW_LABEL) {
        return std::unexpected(std::string(NOT_THE_WEB_APP));
    }
    // This value is more than a store key: refresh_login appends REFRESH_PATH to it to build the
    // request's URL.
    return std::string(config::API_BASE_URL);
}

bool is_refresh_token(std::string_view token) {
    if (token.size() > MAX_REFRESH_TOKEN_BYTES) return false;
    int parts = 0;
    std::size_t start = 0;
    // One segment is checked per round. For "a.b." the last round starts at the end of the text,
    // finds an empty segment and returns false.
    while (true) {
        auto end = token.find('.', start);
        auto part = token.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || !std::ranges::all_of(part, is_base64url)) return false;
        ++parts;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Counting goes on past three, so "a.b.c.d" reaches 4 and is refused here.
    return parts == 3;
}

// The token is taken by value, so this coroutine owns the copy it must wipe, and it does so on the
// refusal paths too.
asio::awaitable<void> session_store(platform::CredentialStore& store, platform::Invocation invocation,
                                    std::string refresh_token) {
    auto account = check_login_caller(invocation.caller());
    if (!account) {
        wipe(refresh_token);
        invocation.reject(account.error());
        co_return;
    }
    if (!is_refresh_token(refresh_token)) {
        wipe(refresh_token);
        invocation.reject(std::string(NOT_A_REFRESH_TOKEN));
        co_return;
    }
    // The lambda borrows the account and the token from this coroutine, so the wipe has to wait
    // until the co_await is over.
    auto stored =
        co_await platform::runtime::run_blocking([&] { return store_login(store, *account, refresh_token); });
    wipe(refresh_token);
    if (!stored) {
        invocation.reject(report_credential_error(stored.error()));
        co_return;
    }
    log::info(log::TARGET_SESSION, "saved the login");
    invocation.resolve(nullptr);
}

asio::awaitable<void> session_refresh(platform::CredentialStore& store, platform::Invocation invocation,
                                      std::chrono::milliseconds refresh_time_limit) {
    auto account = check_login_caller(invocation.caller());
    if (!account) {
        invocation.reject(account.error());
        co_return;
    }
    // Only the time limit is set; allow_plain_http keeps its default, which follows the build
    // kind.
    auto outcome = co_await refresh_login(store, std::move(*account), {.time_limit = refresh_time_limit});
    if (!outcome) {
        // The nested result has three cases: an error text rejects, an empty optional resolves
        // with null to say there is no login, and a token resolves with its text.
        invocation.reject(outcome.error());
    } else if (!*outcome) {
        invocation.resolve(nullptr);
    } else {
        // The answer must be given before the wipe, which empties the string it is made from.
        invocation.resolve(**outcome);
        wipe(**outcome);
    }
}

asio::awaitable<void> session_clear(platform::CredentialStore& store, platform::Invocation invocation) {
    auto account = check_login_caller(invocation.caller());
    if (!account) {
        invocation.reject(account.error());
        co_return;
    }
    // No token is passed for comparison, unlike the call refresh_login makes after a 401.
    auto forgotten = co_await platform::runtime::run_blocking([&] { return forget_login(store, *account); });
    if (!forgotten) {
        invocation.reject(report_credential_error(forgotten.error()));
        co_return;
    }
    log::info(log::TARGET_SESSION, "forgot the login");
    invocation.resolve(nullptr);
}

}  // namespace merrowin::session
