// The rules every host shares, as one table run against each host that runs here: the fake host,
// the GTK host in an X server, the Win32 host under Wine. A host that breaks one fails here.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/core/host.h"

namespace merrowin::testing {

struct HostUnderTest {
    platform::Host& host;
    // Runs the host's events until `done` holds; false when it did not within a few seconds.
    std::function<bool(const std::function<bool()>& done)> pump;
    // A blank window's description for this host.
    std::function<platform::WindowBuilder(std::string label)> window;
};

// Closes the window, shown or not, and waits until the host has let go of it.
inline void close_and_wait(HostUnderTest& under_test, const std::shared_ptr<platform::Window>& window) {
    std::string label = window->label();
    ASSERT_TRUE(window->request_close()) << label;
    ASSERT_TRUE(under_test.pump([&] { return !window->is_open() && !under_test.host.find_window(label); }))
        << label << " did not close";
}

// Labels: one is needed, and none that an open window has; a closed window's label is free.
inline void check_label_rules(HostUnderTest& under_test) {
    auto& host = under_test.host;
    std::vector<std::shared_ptr<platform::Window>> open;
    for (std::string label : {"main", "popup-0", "popup-1"}) {
        auto built = host.build_window(under_test.window(label));
        ASSERT_TRUE(built) << label << ": " << built.error();
        open.push_back(*built);
    }
    close_and_wait(under_test, open.back());
    open.pop_back();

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
    for (const auto& [label, refusal] : cases) {
        auto built = host.build_window(under_test.window(std::string(label)));
        if (refusal) {
            EXPECT_FALSE(built) << label;
            if (!built) {
                EXPECT_EQ(built.error(), *refusal) << label;
            }
        } else {
            EXPECT_TRUE(built) << label << ": " << (built ? "" : built.error());
            if (built) open.push_back(*built);
        }
    }
    for (auto& window : open) close_and_wait(under_test, window);
}

// The registry: a window is found by its label while it is open, and listed; then it is not.
inline void check_registry_rules(HostUnderTest& under_test) {
    auto& host = under_test.host;
    auto main = host.build_window(under_test.window("main"));
    auto popup = host.build_window(under_test.window("popup"));
    ASSERT_TRUE(main && popup);
    EXPECT_EQ(host.find_window("main"), *main);
    EXPECT_EQ(host.find_window("popup"), *popup);
    EXPECT_EQ(host.find_window("other"), nullptr);
    EXPECT_EQ(host.window_labels(), (std::vector<std::string>{"main", "popup"}));
    close_and_wait(under_test, *popup);
    EXPECT_EQ(host.window_labels(), (std::vector<std::string>{"main"}));
    close_and_wait(under_test, *main);
    EXPECT_TRUE(host.window_labels().empty());
}

// A handle outlives its window: every call then gives the closed answer.
inline void check_closed_window_rules(HostUnderTest& under_test) {
    auto built = under_test.host.build_window(under_test.window("closing"));
    ASSERT_TRUE(built) << built.error();
    auto window = *built;
    EXPECT_TRUE(window->is_open());
    close_and_wait(under_test, window);

    using platform::PhysicalPosition;
    using platform::PhysicalSize;
    struct Call {
        const char* name;
        std::function<bool()> closed_answer;
    };
    const Call calls[] = {
        {"is_open", [&] { return !window->is_open(); }},
        {"url", [&] { return window->url().empty(); }},
        {"title", [&] { return window->title().empty(); }},
        {"set_title", [&] { return !window->set_title("t"); }},
        {"unminimize", [&] { return !window->unminimize(); }},
        {"show", [&] { return !window->show(); }},
        {"set_focus", [&] { return !window->set_focus(); }},
        {"request_close", [&] { return !window->request_close(); }},
        {"inner_size", [&] { return !window->inner_size(); }},
        {"environment", [&] { return window->environment().native == nullptr; }},
        {"load_url", [&] { return !window->load_url("about:blank"); }},
        {"reload", [&] { return !window->reload(); }},
        {"show_failure_page", [&] { return !window->show_failure_page("<p>x</p>"); }},
        {"showing_failure_page", [&] { return !window->showing_failure_page(); }},
        {"set_zoom", [&] { return !window->set_zoom(1.5); }},
        {"print", [&] { return !window->print(); }},
        {"monitors", [&] { return !window->monitors(); }},
        {"frame_position", [&] { return !window->frame_position(); }},
        {"physical_inner_size", [&] { return !window->physical_inner_size(); }},
        {"is_maximized", [&] { return !window->is_maximized(); }},
        {"is_minimized", [&] { return !window->is_minimized(); }},
        {"is_visible", [&] { return !window->is_visible(); }},
        {"is_decorated", [&] { return !window->is_decorated(); }},
        {"is_fullscreen", [&] { return !window->is_fullscreen(); }},
        {"set_decorated", [&] { return !window->set_decorated(false); }},
        {"move_frame", [&] { return !window->move_frame(PhysicalPosition{10, 10}); }},
        {"set_physical_inner_size", [&] { return !window->set_physical_inner_size(PhysicalSize{300, 200}); }},
        {"maximize", [&] { return !window->maximize(); }},
        {"set_fullscreen", [&] { return !window->set_fullscreen(true); }},
    };
    for (const auto& call : calls) EXPECT_TRUE(call.closed_answer()) << call.name;
    window->watch_events([](platform::Window&, const platform::WindowEvent&) { ADD_FAILURE() << "event"; });
    EXPECT_EQ(window->label(), "closing") << "the label stays readable";
}

// Main-thread methods end the program when called from any other thread.
inline void check_main_thread_rules(HostUnderTest& under_test) {
    auto& host = under_test.host;
    auto built = host.build_window(under_test.window("main"));
    ASSERT_TRUE(built) << built.error();
    auto window = *built;
    auto off_main = [](const std::function<void()>& call) { std::thread(call).join(); };
    EXPECT_DEATH(off_main([&] { (void)host.find_window("main"); }), "ran off the main thread");
    EXPECT_DEATH(off_main([&] { (void)host.build_window(under_test.window("other")); }), "ran off the main thread");
    EXPECT_DEATH(off_main([&] { (void)host.open_url("mailto:a@example.com"); }), "ran off the main thread");
    EXPECT_DEATH(off_main([&] { host.after(std::chrono::milliseconds(1), [] {}); }), "ran off the main thread");
    EXPECT_DEATH(off_main([&] { (void)window->title(); }), "ran off the main thread");
    EXPECT_DEATH(off_main([&] { (void)window->set_zoom(2); }), "ran off the main thread");
    // Any thread: work posted from another thread runs on the main one.
    bool ran_on_main = false;
    off_main([&] { host.post([&] { ran_on_main = host.main_thread().is_current(); }); });
    EXPECT_TRUE(under_test.pump([&] { return ran_on_main; }));
    close_and_wait(under_test, window);
}

// end_process flushes what standard output and error still buffer, then ends with the status.
inline void check_end_rules(HostUnderTest& under_test) {
    // The child runs the test again from the start instead of being forked: a sanitizer build checks
    // for leaks as the process ends, and a forked child has lost the other threads whose stacks
    // hold what they use.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto& host = under_test.host;
    // With a window open, as the shell ends; closing it after ends the host's loop.
    auto window = host.build_window(under_test.window("main"));
    ASSERT_TRUE(window) << window.error();
    EXPECT_EXIT(
        {
            static char buffer[256];
            std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
            std::fputs("still buffered", stderr);
            host.end_process(3);
        },
        ::testing::ExitedWithCode(3), "still buffered");
    close_and_wait(under_test, *window);
}

// Closes what a failed check left open, so that a host's loop can end.
inline void close_all(HostUnderTest& under_test) {
    for (const auto& label : under_test.host.window_labels()) {
        if (auto window = under_test.host.find_window(label)) close_and_wait(under_test, window);
    }
}

}  // namespace merrowin::testing
