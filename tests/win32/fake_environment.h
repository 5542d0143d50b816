// A stand-in for WebView2 behind the Win32 host's environment interface, for tests with real
// windows: controller requests wait until the test delivers them, controllers record calls, and
// start-up scripts are added when the test says so, as the engine adds them later.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/webview_seam.h"

namespace merrowin::platform::win32 {

struct ControllerLog {
    std::vector<std::string> calls;
    RECT bounds{};
    // The top-level document's address: where the webview last navigated, or what a test sets.
    std::string source;
    std::weak_ptr<PageEvents> events;
    std::vector<std::string> scripts;
    std::vector<std::function<void(bool)>> scripts_pending;
    // Messages posted to the page (the command channel's answers).
    std::vector<std::string> posted;
    std::string failure_html;
    std::optional<COLORREF> background;
    // The background it had when it was first made visible (none: the engine's white).
    bool shown = false;
    std::optional<COLORREF> background_when_shown;
    // How often the keyboard focus was given to the page.
    int focus_moves = 0;

    // Adds every script asked for so far.
    void finish_scripts(bool added = true) {
        auto pending = std::move(scripts_pending);
        scripts_pending.clear();
        for (auto& done : pending) done(added);
    }
    // The window the webview reports to.
    [[nodiscard]] PageEvents& page() const { return *events.lock(); }
};

class FakeController final : public WebviewController {
public:
    explicit FakeController(std::shared_ptr<ControllerLog> log) : log_(std::move(log)) {}
    void set_bounds(RECT bounds) override { log_->bounds = bounds; }
    void set_visible(bool visible) override {
        log_->calls.push_back(visible ? "visible" : "hidden");
        if (visible && !std::exchange(log_->shown, true)) log_->background_when_shown = log_->background;
    }
    void set_background(COLORREF colour) override { log_->background = colour; }
    void navigate(std::string_view url) override {
        log_->calls.push_back("navigate " + std::string(url));
        log_->source = std::string(url);
    }
    void reload() override { log_->calls.push_back("reload"); }
    void set_zoom(double factor) override { log_->calls.push_back("zoom " + std::to_string(factor)); }
    void move_focus() override { ++log_->focus_moves; }
    void close() override {
        log_->calls.push_back("close");
        log_->events.reset();
    }
    void watch(std::weak_ptr<PageEvents> events) override { log_->events = std::move(events); }
    void add_start_up_script(std::string_view source, std::function<void(bool)> added) override {
        log_->scripts.emplace_back(source);
        log_->scripts_pending.push_back(std::move(added));
    }
    std::string source() const override { return log_->source; }
    void post_json(std::string_view json) override { log_->posted.emplace_back(json); }
    void navigate_to_string(std::string_view html) override {
        log_->calls.push_back("failure page");
        log_->failure_html = std::string(html);
        log_->source = "about:blank";
    }
    void print() override { log_->calls.push_back("print"); }
    // Stands for the engine's webview: what a new-window request is given.
    void* native_webview() const override { return log_.get(); }

private:
    std::shared_ptr<ControllerLog> log_;
};

// Holds each controller request until the test delivers it, as WebView2 answers later.
class FakeEnvironment final : public WebviewEnvironment {
public:
    struct Request {
        HWND window;
        ControllerSettings settings;
        ControllerCreated created;
    };
    void create_controller(HWND window, const ControllerSettings& settings,
                           ControllerCreated created) override {
        requests.push_back({window, settings, std::move(created)});
    }
    // Gives the oldest request its controller; its calls land in the returned log.
    std::shared_ptr<ControllerLog> deliver() {
        auto log = std::make_shared<ControllerLog>();
        auto request = std::move(requests.front());
        requests.erase(requests.begin());
        request.created(std::make_unique<FakeController>(log));
        return log;
    }
    std::vector<Request> requests;
};

inline EnvironmentFactory factory_of(std::shared_ptr<FakeEnvironment> environment) {
    return [environment](EnvironmentCreated created) { created(environment); };
}

}  // namespace merrowin::platform::win32
