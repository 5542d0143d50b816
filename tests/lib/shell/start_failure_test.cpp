// The box a failed start shows beside its line on standard error.
#include "lib/shell/start_failure.h"

#include <gtest/gtest.h>

namespace merrowin::shell {
namespace {

TEST(StartFailureBox, GivesTheFailureInTheUsersLanguageAndTheLogOnceItExists) {
    const std::string failure = "error while running Merrowin: could not create the instance mutex";
    const std::filesystem::path log = std::filesystem::path("/home/anna/.local/share/logs") / "Merrowin.log";
    struct Case {
        bool norwegian;
        std::optional<std::filesystem::path> log;
        std::string expected;
    };
    const Case cases[] = {
        {false, std::nullopt, "Merrowin could not start.\n\n" + failure},
        {false, log, "Merrowin could not start.\n\n" + failure + "\n\nThe log: " + log.string()},
        {true, log, "Merrowin kunne ikke starte.\n\n" + failure + "\n\nLoggen: " + log.string()},
    };
    for (const auto& c : cases) {
        auto box = start_failure_box(c.norwegian, failure, c.log);
        EXPECT_EQ(box.text, c.expected);
        EXPECT_EQ(box.title, "Merrowin");
        EXPECT_EQ(box.kind, platform::MessageKind::Error);
        EXPECT_FALSE(box.buttons) << "one button: the start has ended";
    }
}

}  // namespace
}  // namespace merrowin::shell
