// The login commands: the web app hands the shell its refresh token, asks for a fresh login
// token, or has the shell forget the login. Each first checks that the caller is the web app's
// page in the main window.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "platform/core/command.h"
#include "platform/credentials/credential_store.h"

namespace merrowin::session {

inline constexpr std::string_view NOT_THE_WEB_APP = "this page can't use the saved login";
inline constexpr std::string_view NOT_A_REFRESH_TOKEN = "expected a refresh token";
inline constexpr std::size_t MAX_REFRESH_TOKEN_BYTES = 4096;

// The login account of the caller: the web app's page in the main window (never the shell's
// failure page, whatever its address). One refusal text for every other caller; nothing is logged.
[[nodiscard]] std::expected<std::string, std::string> check_login_caller(const platform::Caller& caller);

// Three non-empty base64url segments joined by full stops, 4096 bytes at most.
[[nodiscard]] bool is_refresh_token(std::string_view token);

// The commands' bodies, after the channel has decoded their arguments. Each answers its
// invocation; the login lives in `store`. `refresh_time_limit` bounds the whole exchange with
// the API.
asio::awaitable<void> session_store(platform::CredentialStore& store, platform::Invocation invocation,
                                    std::string refresh_token);
asio::awaitable<void> session_refresh(
    platform::CredentialStore& store, platform::Invocation invocation,
    std::chrono::milliseconds refresh_time_limit = std::chrono::seconds(20));
asio::awaitable<void> session_clear(platform::CredentialStore& store, platform::Invocation invocation);

}  // namespace merrowin::session
