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

// Its methods check that they run on the thread that made its host, as a real window's do.
class FakeWindow final : public platform::Window {
public:
    FakeWindow(platform::WindowBuilder builder, platform::MainThread main_thread)
        : builder(std::move(builder)),
          current_url(this->builder.url),
          current_title(this->builder.title),
          main_thread_(main_thread) {}

    const std::string& label() const override { return builder.label; }
    bool is_open() const override {
        main_thread_.check();
        return open;
    }
    std::string url() const override {
        main_thread_.check();
        return current_url;
    }
    bool set_title(std::string_view title) override {
        main_thread_.check();
        if (!open) return false;
        current_title = std::string(title);
        return true;
    }
    std::string title() const override {
        main_thread_.check();
        return current_title;
    }
    bool unminimize() override { return record("unminimize"); }
    bool show() override { return record("show") && failing != "show"; }
    bool set_focus() override { return record("set_focus") && failing != "set_focus"; }
    bool request_close() override {
        record("request_close");
        open = false;
        return true;
    }
    std::optional<platform::Size> inner_size() const override {
        main_thread_.check();
        return builder.inner_size;
    }
    platform::BrowserEnvironment environment() const override {
        main_thread_.check();
        return {};
    }

    bool load_url(std::string_view url) override {
        main_thread_.check();
        calls.push_back("load_url " + std::string(url));
        if (!open) return false;
        current_url = std::string(url);
        failure_html.reset();
        return true;
    }
    bool reload() override { return record("reload"); }
    bool show_failure_page(std::string_view html) override {
        record("show_failure_page");
        if (!open) return false;
        failure_html = std::string(html);
        return true;
    }
    bool showing_failure_page() const override {
        main_thread_.check();
        return failure_html.has_value();
    }
    bool set_zoom(double factor) override {
        zoom = factor;
        return record("set_zoom");
    }
    bool print() override { return record("print"); }

    platform::WindowBuilder builder;
    std::string current_url;
    std::string current_title;
    bool open = true;
    std::vector<std::string> calls;
    std::optional<std::string> failure_html;
    double zoom = builder.zoom;

    // Geometry and state in physical pixels. Changes report their moves and resizes at once, as
    // Win32 does; the query or change named by `failing` fails.
    std::optional<std::vector<platform::Monitor>> monitors() const override {
        return answer(monitor_list, "monitors");
    }
    std::optional<platform::PhysicalPosition> frame_position() const override {
        return answer(frame, "frame_position");
    }
    std::optional<platform::PhysicalSize> physical_inner_size() const override {
        return answer(physical_size, "physical_inner_size");
    }
    std::optional<bool> is_maximized() const override { return answer(maximized, "is_maximized"); }
    std::optional<bool> is_minimized() const override { return answer(minimized, "is_minimized"); }
    std::optional<bool> is_visible() const override { return answer(visible, "is_visible"); }
    std::optional<bool> is_decorated() const override { return answer(decorated, "is_decorated"); }
    std::optional<bool> is_fullscreen() const override { return answer(fullscreen, "is_fullscreen"); }
    bool set_decorated(bool value) override { return change("set_decorated", [&] { decorated = value; }); }
    bool move_frame(platform::PhysicalPosition position) override {
        return change("move_frame", [&] { move_to(position); });
    }
    bool set_physical_inner_size(platform::PhysicalSize size) override {
        return change("set_physical_inner_size", [&] { resize_to(size); });
    }
    bool maximize() override {
        return change("maximize", [&] {
            maximized = true;
            move_to(monitor_list.front().position);
            resize_to(monitor_list.front().size);
        });
    }
    bool set_fullscreen(bool value) override { return change("set_fullscreen", [&] { fullscreen = value; }); }
    void watch_events(platform::WindowEventHandler handler) override {
        main_thread_.check();
        handlers.push_back(std::move(handler));
    }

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
    bool record(const char* call) {
        main_thread_.check();
        calls.emplace_back(call);
        return open;
    }
    template <typename Value>
    std::optional<Value> answer(const Value& value, std::string_view query) const {
        main_thread_.check();
        if (!open || failing == query) return std::nullopt;
        return value;
    }
    template <typename Change>
    bool change(const char* call, Change apply) {
        if (!record(call) || failing == call) return false;
        apply();
        return true;
    }
    platform::MainThread main_thread_;
};

// The thread that makes it is its main thread: main-thread-only methods check it, as the real
// host's do, and posted work runs there when the test calls `run_posted`.
class FakeHost final : public platform::Host {
public:
    std::expected<void, std::string> run(std::function<std::expected<void, std::string>()> ready) override {
        main_thread.check();
        return ready();
    }

    std::expected<std::shared_ptr<platform::Window>, std::string> build_window(platform::WindowBuilder builder) override {
        main_thread.check();
        if (auto checked = platform::check_new_window_label(*this, builder.label); !checked) {
            return std::unexpected(checked.error());
        }
        if (fail_next_build) {
            fail_next_build = false;
            return std::unexpected(std::string("the window could not be built"));
        }
        auto window =
            platform::destroyed_on_main(std::make_unique<FakeWindow>(std::move(builder), main_thread),
                                        main_thread, [this](auto work) { post(std::move(work)); });
        windows.push_back(window);
        return window;
    }

    std::shared_ptr<platform::Window> find_window(std::string_view label) override {
        main_thread.check();
        return find(label);
    }

    void set_commands(platform::CommandGate gate, platform::CommandHandler handler) override {
        main_thread.check();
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
        main_thread.check();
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

    void message_box(platform::MessageBoxRequest box, platform::MessageBoxAnswer answer) override {
        std::lock_guard lock(mutex_);
        boxes.push_back({std::move(box), std::move(answer)});
    }

    std::expected<void, std::string> open_url(std::string_view url) override {
        main_thread.check();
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

    // Thrown where a real host would end the process; the status is kept for the test.
    struct ProcessEnded {
        int status;
    };
    [[noreturn]] void end_process(int status) override { throw ProcessEnded{status}; }

    void after(std::chrono::milliseconds delay, std::function<void()> work) override {
        main_thread.check();
        timers.push_back({delay, std::move(work)});
    }
    void on_network_back(std::function<void()> back) override {
        main_thread.check();
        network_back = std::move(back);
    }
    void set_spell_checking(std::vector<std::string> languages) override {
        main_thread.check();
        spelling = std::move(languages);
    }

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

    const platform::MainThread main_thread;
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
    platform::CommandGate gate_;
    platform::CommandHandler handler_;
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
};

}  // namespace merrowin::testing
