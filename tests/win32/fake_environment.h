// A stand-in for WebView2 behind the Win32 host's environment interface, for tests with real
// windows: controller requests wait until the test delivers them, and controllers record calls.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/webview_environment.h"

namespace merrowin::platform::win32 {

struct ControllerLog {
    std::vector<std::string> calls;
    RECT bounds{};
};

class FakeController final : public WebviewController {
public:
    explicit FakeController(std::shared_ptr<ControllerLog> log) : log_(std::move(log)) {}
    void set_bounds(RECT bounds) override { log_->bounds = bounds; }
    void set_visible(bool visible) override { log_->calls.push_back(visible ? "visible" : "hidden"); }
    void navigate(std::string_view url) override { log_->calls.push_back("navigate " + std::string(url)); }
    void reload() override { log_->calls.push_back("reload"); }
    void set_zoom(double factor) override { log_->calls.push_back("zoom " + std::to_string(factor)); }
    void close() override { log_->calls.push_back("close"); }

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
