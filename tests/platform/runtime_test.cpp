/*
 * Exercises the task runtime from a plain test thread. Each test spawns a coroutine that works on
 * the test's locals by reference and reports through a promise, and the test thread waits on the
 * matching future, either with a five-second bound or by pumping the fake host's loop.
 */
#include "platform/core/runtime.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_host.h"

namespace merrowin::platform::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, BlockingWorkRunsOffTheTaskThreadAndResumesWithItsResult) {
    std::promise<std::pair<bool, int>> outcome;
    spawn([&]() -> asio::awaitable<void> {
        auto task_thread = std::this_thread::get_id();
        auto [thread, value] = co_await run_blocking([] { return std::pair{std::this_thread::get_id(), 42}; });
        outcome.set_value({thread != task_thread, value});
    });
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), (std::pair{true, 42}));
}

TEST(Runtime, OneShotCarriesTheFirstValueFromAnotherThread) {
    OneShot<int> channel;
    std::promise<int> received;
    spawn([&]() -> asio::awaitable<void> { received.set_value(co_await channel.receive()); });
    // The lambda sends through a copy of the channel, which shares its state with the one the
    // coroutine awaits. Joining first means both sends are done before the wait starts.
    std::thread([channel] {
        channel.send(7);
        channel.send(8);  // only the first value counts
    }).join();
    auto future = received.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), 7);
}

TEST(Runtime, OnMainRunsOnTheHostsLoopAndSleepWaits) {
    testing::FakeHost host;
    std::promise<int> result;
    spawn([&]() -> asio::awaitable<void> {
        auto before = std::chrono::steady_clock::now();
        co_await sleep(20ms);
        EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms);
        result.set_value(co_await on_main(host, [] { return 5; }));
    });
    // The callable given to on_main runs inside run_posted on this thread, so a plain blocking
    // wait here would not end.
    auto future = result.get_future();
    // The "main loop": nothing runs until the test runs what was posted.
    while (future.wait_for(1ms) != std::future_status::ready) host.run_posted();
    EXPECT_EQ(future.get(), 5);
}

}  // namespace
}  // namespace merrowin::platform::runtime
