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

}  // namespace
}  // namespace merrowin::testing
