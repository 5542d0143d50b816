/*
 * Checks which label a new window may take: it must not be empty, nor equal the label of a window
 * still open on the host. One table runs through both check_new_window_label and the fake host's
 * build_window, so the two must agree on the result and on its wording.
 */
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/core/host.h"
#include "support/fake_host.h"

namespace merrowin::platform {
namespace {

TEST(NewWindowLabel, IsRequiredAndFreeAmongTheWindowsStillOpen) {
    testing::FakeHost host;
    for (std::string label : {"main", "popup-0", "popup-1"}) {
        WindowBuilder builder;
        builder.label = label;
        ASSERT_TRUE(host.build_window(builder).has_value()) << label;
    }
    ASSERT_TRUE(host.find("popup-1")->request_close());

    struct Case {
        std::string_view label;
        std::optional<std::string_view> refusal;
    };
    const Case cases[] = {
        {"", "a window needs a label"},
        {"main", "a window labelled main exists"},
        {"popup-0", "a window labelled popup-0 exists"},
        {"Main", std::nullopt},  // labels are compared exactly
        {"main ", std::nullopt},
        {"popup-1", std::nullopt},  // its window has closed
        {"popup-2", std::nullopt},
    };
    // Reduces either call's result to its error text, or to nothing on success, so both compare
    // with the same column.
    auto refusal_of = [](const auto& result) {
        return result ? std::nullopt : std::optional<std::string>(result.error());
    };
    for (const auto& [label, refusal] : cases) {
        // The check has to come before build_window, which takes an accepted label by opening a
        // window under it.
        EXPECT_EQ(refusal_of(check_new_window_label(host, label)), refusal) << label;

        // The fake host refuses what the check refuses, as the real hosts do.
        WindowBuilder builder;
        builder.label = std::string(label);
        EXPECT_EQ(refusal_of(host.build_window(builder)), refusal) << label;
    }
}

}  // namespace
}  // namespace merrowin::platform
