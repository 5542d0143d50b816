// What every host's HTTP client does, whatever carries its requests: the Linux client (libsoup)
// and the Windows one (libcurl + Schannel, under Wine) run the same checks against the test stages
// (tests/support/network_stage.py). Only the wording of a failure is each transport's own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/http_client.h"

namespace merrowin::test {

// A client that trusts the stages' test CA beside the system's roots.
inline platform::http::Client make_test_client(const std::string& user_agent, const std::filesystem::path& test_ca,
                                               std::optional<std::chrono::milliseconds> limit,
                                               bool allow_plain_http = false) {
    auto made = platform::http::Client::create({.user_agent = user_agent,
                                                .extra_ca_file = test_ca,
                                                .allow_plain_http = allow_plain_http,
                                                .time_limit = limit,
                                                .connect_time_limit = std::nullopt,
                                                .stall_limit = std::nullopt});
    if (!made) throw std::runtime_error(made.error());
    return std::move(*made);
}

struct FailureCase {
    const char* name;
    std::string url;
    platform::http::FailureKind kind;
    std::string words;  // what the description says, in the transport's words ("" for anything)
};

// Each case fails with its kind and words, each from a fresh client.
inline void check_failure_kinds(std::span<const FailureCase> cases,
                                const std::function<platform::http::Client()>& make_client) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto head = make_client().get(c.url, {}, {});
        ASSERT_FALSE(head.has_value());
        EXPECT_EQ(head.error().kind, c.kind) << head.error().description;
        EXPECT_THAT(head.error().description, ::testing::HasSubstr(c.words));
    }
}

// A status the server answers with (`forbidden_url`: 403) is an answer, not a failure.
inline void check_error_status_is_an_answer(platform::http::Client& client, const std::string& forbidden_url) {
    auto forbidden = client.get(forbidden_url, {}, {});
    ASSERT_TRUE(forbidden.has_value()) << forbidden.error().description;
    EXPECT_EQ(platform::http::status_text(forbidden->status), "403 Forbidden");
}

// The head comes as soon as it has arrived, while the server still holds the body back
// (`stalled_url` answers its head and then waits longer than the client's limit).
inline void check_head_before_stalled_body(platform::http::Client& client, const std::string& stalled_url) {
    long status = 0;
    auto head = client.get(stalled_url, {},
                           {.on_head =
                                [&](const platform::http::ResponseHead& response) {
                                    status = response.status;
                                    return false;
                                },
                            .on_data = {}});
    ASSERT_TRUE(head.has_value()) << head.error().description;
    EXPECT_EQ(status, 200);
    EXPECT_EQ(head->header("content-length"), "100");
}

}  // namespace merrowin::test
