#include "platform/core/runtime.h"

#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>

namespace merrowin::platform::runtime {
namespace {

constexpr int TASK_THREADS = 2;
constexpr int BLOCKING_THREADS = 4;
// The update task does one check or download at a time.
constexpr int LONG_WORK_THREADS = 1;

// Worker threads are never joined: the process ends without waiting for work in progress.
struct TaskPool {
    asio::io_context context;
    asio::executor_work_guard<Executor> guard{context.get_executor()};
    TaskPool() {
        for (int i = 0; i < TASK_THREADS; ++i) std::thread([this] { context.run(); }).detach();
    }
};

TaskPool& task_pool() {
    static auto* pool = new TaskPool();  // deliberately leaked: see above
    return *pool;
}

}  // namespace

Executor executor() { return task_pool().context.get_executor(); }

asio::thread_pool& blocking_pool() {
    static auto* pool = new asio::thread_pool(BLOCKING_THREADS);
    return *pool;
}

asio::thread_pool& long_work_pool() {
    static auto* pool = new asio::thread_pool(LONG_WORK_THREADS);
    return *pool;
}

asio::awaitable<void> sleep(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace merrowin::platform::runtime
