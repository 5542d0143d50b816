// The main thread, where the event loop, every window and every webview live. Code that must run
// there says so in its first line, `main_thread.check();`, in every backend and in the fake host,
// so a call from a wrong thread stops at once (in tests too) instead of corrupting the toolkit.
#pragma once

#include <functional>
#include <memory>
#include <source_location>
#include <thread>
#include <utility>

namespace merrowin::platform {

class MainThread {
public:
    // The constructing thread is the main thread.
    MainThread() : id_(std::this_thread::get_id()) {}

    [[nodiscard]] bool is_current() const { return std::this_thread::get_id() == id_; }

    // Ends the program with a short message when called on any other thread.
    void check(std::source_location where = std::source_location::current()) const;

private:
    std::thread::id id_;
};

// Runs work on the main thread later; callable from any thread (Host::post).
using MainThreadPoster = std::function<void(std::function<void()>)>;

// Shares `object` so that whichever thread lets go of it last, it is destroyed on the main thread:
// at once there, else handed to `post`.
template <typename T>
[[nodiscard]] std::shared_ptr<T> destroyed_on_main(std::unique_ptr<T> object, MainThread main,
                                                   MainThreadPoster post) {
    return std::shared_ptr<T>(object.release(), [main, post = std::move(post)](T* released) {
        if (main.is_current()) {
            delete released;
            return;
        }
        // Owned by the posted work, so it is deleted where that work is released: on the main
        // thread, whether or not the work gets to run.
        post([owned = std::shared_ptr<T>(released)] {});
    });
}

}  // namespace merrowin::platform
