// The asynchronous task runtime: coroutines on a small worker pool (started on first use), a
// separate pool for blocking work, so a slow OS call never stalls a task or the windows, and one
// more for long-running work, so that an update waiting on a slow server never delays the blocking
// work that answers pages.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/core/host.h"

namespace merrowin::platform::runtime {

using Executor = asio::io_context::executor_type;

// The task pool's executor.
[[nodiscard]] Executor executor();
// The blocking pool: credential store calls, reveals.
[[nodiscard]] asio::thread_pool& blocking_pool();
// The pool for long-running work: update checks and downloads.
[[nodiscard]] asio::thread_pool& long_work_pool();

// Starts a task that nobody waits for. A task that ends with an exception just ends: what it
// owned (an unanswered invocation, say) is released as on any other end.
template <typename Task>
void spawn(Task&& task) {
    asio::co_spawn(executor(), std::forward<Task>(task), [](std::exception_ptr) {});
}

// Runs `work` on `pool` and resumes the awaiting task with its result.
template <typename Work>
asio::awaitable<std::invoke_result_t<Work>> run_on(asio::thread_pool& pool, Work work) {
    using Result = std::invoke_result_t<Work>;
    co_return co_await asio::co_spawn(
        pool.get_executor(),
        [work = std::move(work)]() mutable -> asio::awaitable<Result> { co_return work(); },
        asio::use_awaitable);
}

template <typename Work>
asio::awaitable<std::invoke_result_t<Work>> run_blocking(Work work) {
    return run_on(blocking_pool(), std::move(work));
}

template <typename Work>
asio::awaitable<std::invoke_result_t<Work>> run_long(Work work) {
    return run_on(long_work_pool(), std::move(work));
}

// Runs `work` on a thread of its own and resumes the awaiting task with its result: for blocking
// work that can wait on a peer for long (bounded by its own time limit), which on the blocking
// pool would hold one of its few threads from the credential calls and reveals queued behind it.
template <typename Work>
asio::awaitable<std::invoke_result_t<Work>> run_on_own_thread(Work work);

// Waits without holding a thread.
asio::awaitable<void> sleep(std::chrono::steady_clock::duration duration);

// A channel that carries exactly one value from any thread to one waiting task.
template <typename T>
class OneShot {
public:
    OneShot() : channel_(std::make_shared<Channel>(executor(), 1)) {}

    // Callable from any thread; only the first value counts.
    void send(T value) const { channel_->try_send(asio::error_code{}, std::move(value)); }

    [[nodiscard]] asio::awaitable<T> receive() const { co_return co_await channel_->async_receive(asio::use_awaitable); }

private:
    using Channel = asio::experimental::concurrent_channel<void(asio::error_code, T)>;
    std::shared_ptr<Channel> channel_;
};

template <typename Work>
asio::awaitable<std::invoke_result_t<Work>> run_on_own_thread(Work work) {
    OneShot<std::invoke_result_t<Work>> result;
    std::thread([work = std::move(work), result]() mutable { result.send(work()); }).detach();
    co_return co_await result.receive();
}

// Runs `work` on the main thread and resumes the awaiting task with its result.
template <typename Work>
asio::awaitable<std::invoke_result_t<Work>> on_main(Host& host, Work work) {
    using Result = std::invoke_result_t<Work>;
    if constexpr (std::is_void_v<Result>) {
        OneShot<bool> done;
        host.post([work = std::move(work), done]() mutable {
            work();
            done.send(true);
        });
        co_await done.receive();
    } else {
        OneShot<Result> result;
        host.post([work = std::move(work), result]() mutable { result.send(work()); });
        co_return co_await result.receive();
    }
}

}  // namespace merrowin::platform::runtime
