// Exchanging the saved refresh token for a fresh login token at the API.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "config/config.h"
#include "platform/credentials/credential_store.h"

namespace merrowin::session {

inline constexpr std::string_view REFRESH_PATH = "/api/v1/auth/refresh-token";
// The answer carries one login token; a body past this is not read into memory.
inline constexpr std::size_t MAX_REFRESH_ANSWER_SIZE = 64 * 1024;

// A login token, no login (nothing saved, or the server rejected the saved token), or an error
// text for the page.
using RefreshOutcome = std::expected<std::optional<std::string>, std::string>;

struct RefreshSettings {
    // The whole exchange, from connecting until the answer's body has been read.
    std::chrono::milliseconds time_limit;
    // Plain http, also by a redirect from https, only where a development build talks to a local
    // server.
    bool allow_plain_http = config::build::DEVELOPMENT_BUILD;
};

[[nodiscard]] asio::awaitable<RefreshOutcome> refresh_login(platform::CredentialStore& store,
                                                            std::string account, RefreshSettings settings);

}  // namespace merrowin::session
