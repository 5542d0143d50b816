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
#include "platform/core/main_thread.h"

namespace merrowin::testing {

// The shared rules (main thread, a closed window's answer) are the real windows' own, from
// platform::Window; `closed` tells the host when the window has closed.
class FakeWindow final : public platform::Window {
public:
    FakeWindow(platform::WindowBuilder builder, platform::MainThread main_thread, std::function<void()> closed)
        : Window(builder.label, main_thread),
          builder(std::move(builder)),
          current_url(this->builder.url),
          current_title(this->builder.title),
          closed_(std::move(closed)) {}

    platform::WindowBuilder builder;
    std::string current_url;
    std::string current_title;
    bool open = true;
    std::vector<std::string> calls;
    std::optional<std::string> failure_html;
    double zoom = builder.zoom;

    // Plays what the user or the window manager did.
    void move_to(platform::PhysicalPosition position) {
        frame = position;
        emit(platform::WindowMoved{position});
    }
    void resize_to(platform::PhysicalSize size) {
        physical_size = size;
        emit(platform::WindowResized{size});
    }
    void emit(const platform::WindowEvent& event) {
        auto listeners = handlers;
        for (auto& listener : listeners) listener(*this, event);
    }

    // Geometry and state in physical pixels. Changes report their moves and resizes at once, as
    // Win32 does; the query or change named by `failing` fails.
    std::vector<platform::Monitor> monitor_list{{{0, 0}, {1920, 1080}}};
    platform::PhysicalPosition frame{320, 124};
    platform::PhysicalSize physical_size{1280, 832};
    bool maximized = false;
    bool minimized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
    std::string failing;
    std::vector<platform::WindowEventHandler> handlers;

private:
    bool is_open_impl() const override { return open; }
    std::string url_impl() const override { return current_url; }
    bool set_title_impl(std::string_view title) override {
        current_title = std::string(title);
        return true;
    }
    std::string title_impl() const override { return current_title; }
    bool unminimize_impl() override { return record("unminimize"); }
    bool show_impl() override { return record("show") && failing != "show"; }
    bool set_focus_impl() override { return record("set_focus") && failing != "set_focus"; }
    bool request_close_impl() override {
        record("request_close");
        open = false;
        closed_();
        return true;
    }
    std::optional<platform::Size> inner_size_impl() const override { return builder.inner_size; }
    platform::BrowserEnvironment environment_impl() const override { return {}; }

    bool load_url_impl(std::string_view url) override {
        calls.push_back("load_url " + std::string(url));
        current_url = std::string(url);
        failure_html.reset();
        return true;
    }
    bool reload_impl() override { return record("reload"); }
    bool show_failure_page_impl(std::string_view html) override {
        record("show_failure_page");
        failure_html = std::string(html);
        return true;
    }
    bool showing_failure_page_impl() const override { return failure_html.has_value(); }
    bool set_zoom_impl(double factor) override {
        zoom = factor;
        return record("set_zoom");
    }
    bool print_impl() override { return record("print"); }

    std::optional<std::vector<platform::Monitor>> monitors_impl() const override {
        return answer(monitor_list, "monitors");
    }
    std::optional<platform::PhysicalPosition> frame_position_impl() const override {
        return answer(frame, "frame_position");
    }
    std::optional<platform::PhysicalSize> physical_inner_size_impl() const override {
        return answer(physical_size, "physical_inner_size");
    }
    std::optional<bool> is_maximized_impl() const override { return answer(maximized, "is_maximized"); }
    std::optional<bool> is_minimized_impl() const override { return answer(minimized, "is_minimized"); }
    std::optional<bool> is_visible_impl() const override { return answer(visible, "is_visible"); }
    std::optional<bool> is_decorated_impl() const override { return answer(decorated, "is_decorated"); }
    std::optional<bool> is_fullscreen_impl() const override { return answer(fullscreen, "is_fullscreen"); }
    bool set_decorated_impl(bool value) override { return change("set_decorated", [&] { decorated = value; }); }
    bool move_frame_impl(platform::PhysicalPosition position) override {
        return change("move_frame", [&] { move_to(position); });
    }
    bool set_physical_inner_size_impl(platform::PhysicalSize size) override {
        return change("set_physical_inner_size", [&] { resize_to(size); });
    }
    bool maximize_impl() override {
        return change("maximize", [&] {
            maximized = true;
            move_to(monitor_list.front().position);
            resize_to(monitor_list.front().size);
        });
    }
    bool set_fullscreen_impl(bool value) override { return change("set_fullscreen", [&] { fullscreen = value; }); }
    void watch_events_impl(platform::WindowEventHandler handler) override { handlers.push_back(std::move(handler)); }

    bool record(const char* call) {
        calls.emplace_back(call);
        return true;
    }
    template <typename Value>
    std::optional<Value> answer(const Value& value, std::string_view query) const {
        if (failing == query) return std::nullopt;
        return value;
    }
    template <typename Change>
    bool change(const char* call, Change apply) {
        record(call);
        if (failing == call) return false;
        apply();
        return true;
    }
    std::function<void()> closed_;
};

// The thread that makes it is its main thread: main-thread-only methods check it, as the real
// host's do, and posted work runs there when the test calls `run_posted`.
class FakeHost final : public platform::Host {
public:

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
        route(
            std::move(command), [&args] { return std::move(args); }, std::move(caller), std::move(respond));
        return answer;
    }

    std::shared_ptr<FakeWindow> find(std::string_view label) {
        return std::static_pointer_cast<FakeWindow>(find_window(label));
    }

    // Runs what other threads posted to the "main thread"; returns how many ran.
    int run_posted() {
        main_thread().check();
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

    // Thrown where a real host would end the process; the status is kept for the test.
    struct ProcessEnded {
        int status;
    };

    // Runs the timers set so far (not those they set), in order.
    void fire_timers() {
        auto due = std::move(timers);
        timers.clear();
        for (auto& timer : due) timer.work();
    }

    // Files revealed so far; reveals come from the blocking pool.
    std::vector<std::filesystem::path> revealed_paths() {
        std::lock_guard lock(mutex_);
        return revealed;
    }

    struct Box {
        platform::MessageBoxRequest box;
        platform::MessageBoxAnswer answer;
    };

    // Every window built, closed ones too.
    std::vector<std::shared_ptr<FakeWindow>> windows;
    std::vector<Box> boxes;
    std::vector<std::string> opened_urls;
    std::vector<std::filesystem::path> revealed;
    struct Timer {
        std::chrono::milliseconds delay;
        std::function<void()> work;
    };
    std::vector<Timer> timers;
    std::function<void()> network_back;
    std::optional<std::vector<std::string>> spelling;
    std::optional<std::string> open_url_error;
    bool fail_next_build = false;

private:
    std::expected<void, std::string> run_impl(std::function<std::expected<void, std::string>()> ready) override {
        return ready();
    }

    std::expected<std::shared_ptr<platform::Window>, std::string> build_window_impl(
        platform::WindowBuilder builder) override {
        if (fail_next_build) {
            fail_next_build = false;
            return std::unexpected(std::string("the window could not be built"));
        }
        std::string label = builder.label;
        auto window = platform::destroyed_on_main(
            std::make_unique<FakeWindow>(std::move(builder), main_thread(), [this, label] { window_closed(label); }),
            main_thread(), [this](auto work) { post(std::move(work)); });
        windows.push_back(window);
        return window;
    }

    void post_impl(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(work));
    }

    void message_box_impl(platform::MessageBoxRequest box, platform::MessageBoxAnswer answer) override {
        std::lock_guard lock(mutex_);
        boxes.push_back({std::move(box), std::move(answer)});
    }

    std::expected<void, std::string> open_url_impl(std::string_view url) override {
        opened_urls.emplace_back(url);
        if (open_url_error) return std::unexpected(*open_url_error);
        return {};
    }

    std::expected<void, std::string> reveal_file_impl(const std::filesystem::path& path) override {
        std::lock_guard lock(mutex_);
        revealed.push_back(path);
        if (!std::filesystem::exists(path)) return std::unexpected(std::string("No such file or directory"));
        return {};
    }

    [[noreturn]] void end_process_impl(int status) override { throw ProcessEnded{status}; }

    void after_impl(std::chrono::milliseconds delay, std::function<void()> work) override {
        timers.push_back({delay, std::move(work)});
    }
    void on_network_back_impl(std::function<void()> back) override { network_back = std::move(back); }
    void set_spell_checking_impl(std::vector<std::string> languages) override { spelling = std::move(languages); }

    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
};

}  // namespace merrowin::testing
