// A host that runs the shell's own code without any window system: it records the windows it is
// asked to build, their titles and the message boxes, and lets a test play page events.
#pragma once

#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/host.h"

namespace merrowin::testing {

class FakeWindow final : public platform::Window {
public:
    explicit FakeWindow(platform::WindowBuilder builder) : builder(std::move(builder)), current_url(this->builder.url),
                                                           current_title(this->builder.title) {}

    const std::string& label() const override { return builder.label; }
    bool is_open() const override { return open; }
    std::string url() const override { return current_url; }
    bool set_title(std::string_view title) override {
        if (!open) return false;
        current_title = std::string(title);
        return true;
    }
    std::string title() const override { return current_title; }
    bool unminimize() override { return record("unminimize"); }
    bool show() override { return record("show"); }
    bool set_focus() override { return record("set_focus"); }
    bool request_close() override {
        record("request_close");
        open = false;
        return true;
    }
    std::optional<platform::Size> inner_size() const override { return builder.inner_size; }
    platform::BrowserEnvironment environment() const override { return {}; }

    platform::WindowBuilder builder;
    std::string current_url;
    std::string current_title;
    bool open = true;
    std::vector<std::string> calls;

private:
    bool record(const char* call) {
        calls.emplace_back(call);
        return open;
    }
};

class FakeHost final : public platform::Host {
public:
    std::expected<void, std::string> run(std::function<std::expected<void, std::string>()> ready) override {
        return ready();
    }

    std::expected<std::shared_ptr<platform::Window>, std::string> build_window(platform::WindowBuilder builder) override {
        if (fail_next_build) {
            fail_next_build = false;
            return std::unexpected(std::string("the window could not be built"));
        }
        auto window = std::make_shared<FakeWindow>(std::move(builder));
        windows.push_back(window);
        return window;
    }

    std::shared_ptr<platform::Window> find_window(std::string_view label) override { return find(label); }

    void set_commands(platform::CommandGate gate, platform::CommandHandler handler) override {
        gate_ = std::move(gate);
        handler_ = std::move(handler);
    }

    struct Answer {
        bool ok = false;
        std::string payload;  // JSON text of the value, or the error text
    };

    // Plays a page's call as the host's channel would.
    std::future<Answer> invoke(platform::Caller caller, std::string command, nlohmann::json args) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto answer = promise->get_future();
        platform::Responder respond = [promise](bool ok, std::string payload) {
            promise->set_value({ok, std::move(payload)});
        };
        platform::route_command(gate_, handler_, std::move(command), std::move(args), std::move(caller),
                                std::move(respond));
        return answer;
    }

    std::shared_ptr<FakeWindow> find(std::string_view label) {
        for (auto& window : windows) {
            if (window->open && window->label() == label) return window;
        }
        return nullptr;
    }

    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(work));
    }

    // Runs what other threads posted to the "main thread"; returns how many ran.
    int run_posted() {
        int count = 0;
        while (true) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (posted_.empty()) return count;
                work = std::move(posted_.front());
                posted_.pop_front();
            }
            work();
            ++count;
        }
    }

    void message_box(platform::MessageBox box, platform::MessageBoxAnswer answer) override {
        std::lock_guard lock(mutex_);
        boxes.push_back({std::move(box), std::move(answer)});
    }

    std::expected<void, std::string> open_url(std::string_view url) override {
        opened_urls.emplace_back(url);
        if (open_url_error) return std::unexpected(*open_url_error);
        return {};
    }

    std::expected<void, std::string> reveal_file(const std::filesystem::path& path) override {
        std::lock_guard lock(mutex_);
        revealed.push_back(path);
        if (!std::filesystem::exists(path)) return std::unexpected(std::string("No such file or directory"));
        return {};
    }

    [[noreturn]] void restart() override { std::abort(); }

    // Files revealed so far; reveals come from the blocking pool.
    std::vector<std::filesystem::path> revealed_paths() {
        std::lock_guard lock(mutex_);
        return revealed;
    }

    struct Box {
        platform::MessageBox box;
        platform::MessageBoxAnswer answer;
    };

    std::vector<std::shared_ptr<FakeWindow>> windows;
    std::vector<Box> boxes;
    std::vector<std::string> opened_urls;
    std::vector<std::filesystem::path> revealed;
    std::optional<std::string> open_url_error;
    bool fail_next_build = false;

private:
    platform::CommandGate gate_;
    platform::CommandHandler handler_;
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
};

}  // namespace merrowin::testing
