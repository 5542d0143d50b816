// The shared host rules against the GTK host, with real windows in the test session's X server.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>

#include "platform/core/native_host.h"
#include "support/host_rules.h"

namespace merrowin::testing {
namespace {

// Runs `rules` inside the host's loop, as the shell's start-up does.
void run_in_gtk_host(const std::function<void(HostUnderTest&)>& rules) {
    // Each test gets a host of its own. A failed assertion here leaves only this helper, before
    // any rule has run.
    auto host = platform::make_native_host("no.merrowin.rules-test");
    ASSERT_TRUE(host) << host.error();
    HostUnderTest under_test{**host,
                             [](const std::function<bool()>& done) {
                                 // Turns the loop until the condition holds, and gives up after 10
                                 // seconds so that a rule that is never met fails instead of
                                 // hanging.
                                 auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                                 while (!done()) {
                                     if (std::chrono::steady_clock::now() > deadline) return false;
                                     // FALSE keeps the call from blocking when no event is
                                     // waiting; otherwise the deadline might never be looked at.
                                     gtk_main_iteration_do(FALSE);
                                 }
                                 return true;
                             },
                             [](std::string label) {
                                 platform::WindowBuilder builder;
                                 builder.label = std::move(label);
                                 builder.url = "about:blank";
                                 builder.inner_size = platform::Size{320, 200};
                                 return builder;
                             }};
    // The rules run in the callback given to the host's run, so the waiting function above turns
    // the loop from within it. The windows are closed before the callback returns.
    auto ran = (*host)->run([&]() -> std::expected<void, std::string> {
        rules(under_test);
        testing::close_all(under_test);
        return {};
    });
    EXPECT_TRUE(ran) << ran.error();
}

TEST(GtkHostRules, Labels) { run_in_gtk_host(check_label_rules); }
TEST(GtkHostRules, Registry) { run_in_gtk_host(check_registry_rules); }
TEST(GtkHostRules, ClosedWindows) { run_in_gtk_host(check_closed_window_rules); }
TEST(GtkHostRules, MainThread) { run_in_gtk_host(check_main_thread_rules); }
TEST(GtkHostRules, EndProcess) { run_in_gtk_host(check_end_rules); }

}  // namespace
}  // namespace merrowin::testing
