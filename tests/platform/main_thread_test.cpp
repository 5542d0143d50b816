/*
 * Checks that window and host calls made off the main thread end the program, and that an object
 * behind a handle is destroyed on the main thread wherever its last handle is let go. The thread
 * running the test plays the main thread, and a plain queue takes the place of the loop.
 */
#include "platform/core/main_thread.h"

#include <deque>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_host.h"

namespace merrowin::platform {
namespace {

TEST(MainThreadDeathTest, MainThreadOnlyCallsFromAnotherThreadEndTheProgram) {
    // This style starts the test program anew for each death check instead of only forking it,
    // which suits statements that start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::FakeHost host;
    WindowBuilder builder;
    builder.label = "main";
    auto window = host.build_window(builder);
    ASSERT_TRUE(window.has_value());
    (*window)->set_title("on the main thread");

    EXPECT_DEATH(std::thread([&] { (*window)->set_title("from a task"); }).join(),
                 "set_title.*off the main thread");
    EXPECT_DEATH(std::thread([&] { (void)host.find_window("main"); }).join(),
                 "find_window.*off the main thread");
    EXPECT_DEATH(std::thread([&] { (void)host.build_window(builder); }).join(),
                 "build_window.*off the main thread");
}

// Records where it was destroyed.
struct Probe {
    // Points to a variable of the test, because the probe itself is gone when the result is read.
    std::thread::id* destroyed_on;
    ~Probe() { *destroyed_on = std::this_thread::get_id(); }
};

TEST(DestroyedOnMain, TheLastHandleLetGoOfOnATaskThreadDestroysTheObjectOnTheMainThread) {
    MainThread main;
    std::deque<std::function<void()>> posted;
    // The poster is called from the task thread, so the queue needs a lock.
    std::mutex posted_mutex;
    MainThreadPoster post = [&](std::function<void()> work) {
        std::lock_guard lock(posted_mutex);
        posted.push_back(std::move(work));
    };

    std::thread::id destroyed_on;
    auto on_main = destroyed_on_main(std::make_unique<Probe>(&destroyed_on), main, post);
    on_main.reset();
    EXPECT_EQ(destroyed_on, std::this_thread::get_id()) << "let go of on the main thread: destroyed at once";

    // A default id belongs to no thread, so it stands for "not destroyed yet".
    destroyed_on = {};
    auto handle = destroyed_on_main(std::make_unique<Probe>(&destroyed_on), main, post);
    // The handle is moved, not copied, so the one in the task is the last and its reset decides
    // the object's fate.
    std::thread([handle = std::move(handle)]() mutable { handle.reset(); }).join();
    EXPECT_EQ(destroyed_on, std::thread::id()) << "not destroyed on the task thread";
    ASSERT_EQ(posted.size(), 1u);
    posted.front()();
    posted.clear();
    EXPECT_EQ(destroyed_on, std::this_thread::get_id());

    destroyed_on = {};
    handle = destroyed_on_main(std::make_unique<Probe>(&destroyed_on), main, post);
    std::thread([handle = std::move(handle)]() mutable { handle.reset(); }).join();
    posted.clear();  // the loop ended before the work ran: dropping it still destroys the object here
    EXPECT_EQ(destroyed_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace merrowin::platform
