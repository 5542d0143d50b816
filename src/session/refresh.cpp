#include "session/refresh.h"

#include <algorithm>

#include <sodium.h>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "foundation/log/log.h"
#include "platform/core/runtime.h"
#include "platform/http/http_client.h"
#include "platform/http/response_body.h"
#include "session/credential.h"
#include "session/report.h"
#include "foundation/url/url.h"

namespace merrowin::session {
namespace {

// What the exchange with the API gave: the status and, for a 2xx answer, the body; or the HTTP
// client's description of what failed.
struct Exchange {
    long status = 0;
    std::string body;
};

void wipe(std::string& secret) {
    if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
}

// A header value with a control character would end the header line early or add lines of its
// own; such a token is never sent.
bool fits_in_a_header(std::string_view token) {
    return std::ranges::none_of(token, [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

std::string_view failure_kind_text(platform::http::FailureKind kind) {
    using enum platform::http::FailureKind;
    switch (kind) {
        case Request: return "builder error";
        case Sending: return "error sending request";
        case Redirect: return "error following redirect";
        case Body: return "request or response body error";
    }
    return "error sending request";
}

std::expected<Exchange, std::string> exchange(const std::string& url, const std::string& refresh_token,
                                              const RefreshSettings& settings) {
    auto client = platform::http::Client::create({
        .user_agent = std::string(config::HTTP_PRODUCT_TOKEN),
        .extra_ca_file = std::string(config::build::EXTRA_CA_FILE),
        .allow_plain_http = settings.allow_plain_http,
        .time_limit = settings.time_limit,
        .connect_time_limit = std::nullopt,
        .stall_limit = std::nullopt,
    });
    if (!client) return std::unexpected(std::string("builder error"));
    const std::string builder_error = "builder error for url (" + url + ")";
    if (!url::parse(url) || !fits_in_a_header(refresh_token)) return std::unexpected(builder_error);

    std::string authorization = "Bearer " + refresh_token;
    const platform::http::Header headers[] = {{"Authorization", authorization}};
    Exchange result;
    // An answer that would not fit is refused at its head when it says so, else once it has.
    bool too_large = false;
    auto response =
        client->send("POST", url, headers,
                     {
                         .on_head =
                             [&](const platform::http::ResponseHead& head) {
                                 result.status = head.status;
                                 // A rejection's body is not read.
                                 if (head.status < 200 || head.status > 299) return false;
                                 too_large = platform::http::content_length(head) > MAX_REFRESH_ANSWER_SIZE;
                                 return !too_large;
                             },
                         .on_data =
                             [&](std::span<const std::uint8_t> data) {
                                 too_large = !platform::http::append_capped(result.body, data,
                                                                            MAX_REFRESH_ANSWER_SIZE);
                                 return !too_large;
                             },
                     });
    wipe(authorization);
    if (!response || too_large) {
        wipe(result.body);
        auto kind = too_large ? platform::http::FailureKind::Body : response.error().kind;
        return std::unexpected(std::string(failure_kind_text(kind)) + " for url (" + url + ")");
    }
    return result;
}

std::optional<std::string> token_member(const std::string& body) {
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto token = json.find("token");
    if (token == json.end() || !token->is_string()) return std::nullopt;
    return token->get<std::string>();
}

RefreshOutcome fail(std::string text) {
    log::warn(log::TARGET_SESSION, "{}", text);
    return std::unexpected(std::move(text));
}

}  // namespace

asio::awaitable<RefreshOutcome> refresh_login(platform::CredentialStore& store, std::string account,
                                              RefreshSettings settings) {
    auto saved = co_await platform::runtime::run_blocking([&] { return load_login(store, account); });
    if (!saved) co_return std::unexpected(report_credential_error(saved.error()));
    if (!*saved) co_return std::nullopt;
    std::string refresh_token = std::move(**saved);

    std::string url = account + std::string(REFRESH_PATH);
    // The exchange can wait the whole time limit on a server that never answers: it holds a thread
    // of its own, never one of the blocking pool's, so the other login commands are not queued
    // behind it.
    auto answer =
        co_await platform::runtime::run_on_own_thread([&] { return exchange(url, refresh_token, settings); });
    if (!answer) {
        wipe(refresh_token);
        co_return fail("could not refresh the login: " + answer.error());
    }
    if (answer->status == 401) {
        log::info(log::TARGET_SESSION, "the server rejected the saved login, forgetting it");
        auto forgotten = co_await platform::runtime::run_blocking(
            [&] { return forget_login_if_unchanged(store, account, refresh_token); });
        wipe(refresh_token);
        if (!forgotten) co_return std::unexpected(report_credential_error(forgotten.error()));
        co_return std::nullopt;
    }
    wipe(refresh_token);
    if (answer->status < 200 || answer->status > 299) {
        co_return fail("refreshing the login returned " + platform::http::status_text(answer->status));
    }
    auto token = token_member(answer->body);
    wipe(answer->body);
    if (!token) co_return fail("refreshing the login returned no token");
    log::info(log::TARGET_SESSION, "refreshed the login");
    co_return std::move(*token);
}

}  // namespace merrowin::session
