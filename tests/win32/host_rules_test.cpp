// The shared host rules against the Win32 host, with real windows under Wine and a stand-in in
// WebView2's place behind the environment interface.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

#include "fake_environment.h"
#include "platform/win32/win32_host.h"
#include "support/host_rules.h"

namespace merrowin::platform::win32 {
namespace {

// Runs `rules` inside the host's loop, as the shell's start-up does.
void run_in_win32_host(const std::function<void(testing::HostUnderTest&)>& rules) {
    // Each call makes its own environment and host, so no window or label from one test reaches
    // the next.
    auto environment = std::make_shared<FakeEnvironment>();
    Win32Host host(factory_of(environment));
    // The rules get three things: the host, a way to wait that keeps messages moving, and a maker
    // of builders. The wait has to serve messages itself because the rules run inside the start
    // function, which holds the main thread until it returns.
    testing::HostUnderTest under_test{host,
                                      [](const std::function<bool()>& done) {
                                          // The limit is tested before each message is taken, so a
                                          // steady stream of messages cannot stretch the wait much
                                          // past ten seconds. A condition that is already true
                                          // returns at once and leaves the queue untouched.
                                          auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                                          MSG message{};
                                          while (!done()) {
                                              if (std::chrono::steady_clock::now() > deadline) return false;
                                              if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                                                  // Sleeps until a message arrives, but for 10 ms at
                                                  // most, so a condition that changes without any
                                                  // message is still noticed.
                                                  MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
                                                  continue;
                                              }
                                              TranslateMessage(&message);
                                              DispatchMessageW(&message);
                                          }
                                          return true;
                                      },
                                      [](std::string label) {
                                          WindowBuilder builder;
                                          builder.label = std::move(label);
                                          builder.url = "https://app.example/";
                                          builder.inner_size = Size{320, 200};
                                          return builder;
                                      }};
    auto ran = host.run([&]() -> std::expected<void, std::string> {
        rules(under_test);
        // Runs in the same start function, after the rules, so that windows they left open do not
        // keep the loop going.
        testing::close_all(under_test);
        return {};
    });
    EXPECT_TRUE(ran) << ran.error();
}

TEST(Win32HostRules, Labels) { run_in_win32_host(testing::check_label_rules); }
TEST(Win32HostRules, Registry) { run_in_win32_host(testing::check_registry_rules); }
TEST(Win32HostRules, ClosedWindows) { run_in_win32_host(testing::check_closed_window_rules); }
TEST(Win32HostRules, MainThread) { run_in_win32_host(testing::check_main_thread_rules); }
TEST(Win32HostRules, EndProcess) { run_in_win32_host(testing::check_end_rules); }

}  // namespace
}  // namespace merrowin::platform::win32
