// The shared host rules against the fake host, which the shell's unit tests stand on.
#include <gtest/gtest.h>

#include "support/fake_host.h"
#include "support/host_rules.h"

namespace merrowin::testing {
namespace {

// GoogleTest makes a new fixture for each test, so no window carries over. The host must be
// declared before under_test, which refers to it while being initialised.
struct FakeHostRules : ::testing::Test {
    FakeHost host;
    HostUnderTest under_test{host,
                             [this](const std::function<bool()>& done) {
                                 // There is no loop to wait for: the posted work is run once and
                                 // the condition is then asked once, so false means failure at
                                 // once.
                                 host.run_posted();
                                 return done();
                             },
                             [](std::string label) {
                                 platform::WindowBuilder builder;
                                 builder.label = std::move(label);
                                 return builder;
                             }};
};

TEST_F(FakeHostRules, Labels) { check_label_rules(under_test); }
TEST_F(FakeHostRules, Registry) { check_registry_rules(under_test); }
TEST_F(FakeHostRules, ClosedWindows) { check_closed_window_rules(under_test); }
TEST_F(FakeHostRules, MainThread) { check_main_thread_rules(under_test); }

#if defined(__SANITIZE_ADDRESS__)
[[gnu::noinline]] void lose_memory() {
    for (int i = 0; i < 64; ++i) {
        volatile char* lost = new char[48];
        lost[0] = 1;
    }
}

// Ending at once skips the sanitizer's check at exit; what was lost before must still be reported,
// and the process end with the sanitizer's status instead of the one it was given.
TEST(EndProcessNow, ReportsLeaksUnderAddressSanitizer) {
    EXPECT_EXIT((lose_memory(), platform::end_process_now(0)), [](int status) { return status != 0; },
                "LeakSanitizer: detected memory leaks");
}
#endif

}  // namespace
}  // namespace merrowin::testing
