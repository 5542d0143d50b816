// The toolkit's own records in the shell's log. GLib takes one writer per process, so this file
// holds one test.
#include <glib.h>
#include <gtest/gtest.h>

#include "support/captured_log.h"
#include "platform/core/native_host.h"

namespace merrowin::platform {
namespace {

TEST(ToolkitLog, RecordsAtInfoAndAboveReachTheLogUnderTheirDomain) {
    testing::CapturedLog captured;
    route_toolkit_messages_to_log();

    g_log("Gtk", G_LOG_LEVEL_CRITICAL, "a critical");
    g_log("WebKit", G_LOG_LEVEL_WARNING, "a warning");
    g_log("GLib-GIO", G_LOG_LEVEL_MESSAGE, "a message");
    g_log("WebKit", G_LOG_LEVEL_INFO, "an info");
    g_log("WebKit", G_LOG_LEVEL_DEBUG, "a debug record");
    g_log(nullptr, G_LOG_LEVEL_MESSAGE, "no domain");

    EXPECT_EQ(captured.lines(), (std::vector<std::string>{
                                    "[Gtk][ERROR] a critical",
                                    "[WebKit][WARN] a warning",
                                    "[GLib-GIO][INFO] a message",
                                    "[WebKit][INFO] an info",
                                    "[glib][INFO] no domain",
                                }));
}

}  // namespace
}  // namespace merrowin::platform
