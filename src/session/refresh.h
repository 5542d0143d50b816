// Exchanging the saved refresh token for a fresh login token at the API.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "platform/credentials/credential_store.h"

namespace merrowin::session {

inline constexpr std::string_view REFRESH_PATH = "/api/v1/auth/refresh-token";

// A login token, no login (nothing saved, or the server rejected the saved token), or an error
// text for the page.
using RefreshOutcome = std::expected<std::optional<std::string>, std::string>;

[[nodiscard]] asio::awaitable<RefreshOutcome> refresh_login(platform::CredentialStore& store,
                                                            std::string account,
                                                            std::chrono::milliseconds time_limit);

}  // namespace merrowin::session
