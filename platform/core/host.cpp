// The rules every host shares, so that a backend writes only what its toolkit forces.
#include "platform/core/host.h"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace merrowin::platform {

void end_process_now(int status) {
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // _Exit skips LeakSanitizer's check at exit, so an AddressSanitizer build makes it here: a leak
    // is reported and ends the process with the sanitizer's own status.
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
}

std::expected<void, std::string> Host::run(std::function<std::expected<void, std::string>()> ready) {
    main_thread_.check();
    return run_impl(std::move(ready));
}

void Host::set_commands(CommandGate gate, CommandHandler handler) {
    main_thread_.check();
    gate_ = std::move(gate);
    handler_ = std::move(handler);
}

void Host::route(std::string command, const std::function<nlohmann::json()>& args, Caller caller,
                 Responder respond) const {
    main_thread_.check();
    route_command(gate_, handler_, std::move(command), args, std::move(caller), std::move(respond));
}

std::expected<std::shared_ptr<Window>, std::string> Host::build_window(WindowBuilder builder) {
    main_thread_.check();
    if (builder.label.empty()) return std::unexpected("a window needs a label");
    // Asked before anything is built: emplace leaves an existing entry alone, so a duplicate built
    // anyway would stay outside the registry.
    if (windows_.contains(builder.label))
        return std::unexpected("a window labelled " + builder.label + " exists");
    auto built = build_window_impl(std::move(builder));
    if (!built) return built;
    // The builder has been moved from, so the key is read from the built window.
    windows_.emplace((*built)->label(), *built);
    start_window_impl(*built);
    return built;
}

std::shared_ptr<Window> Host::find_window(std::string_view label) const {
    main_thread_.check();
    // The map's transparent comparison takes the view as it is, without building a temporary
    // string.
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
}

std::vector<std::string> Host::window_labels() const {
    main_thread_.check();
    std::vector<std::string> labels;
    labels.reserve(windows_.size());
    for (const auto& [label, window] : windows_) labels.push_back(label);
    return labels;
}

void Host::window_closed(std::string_view label) {
    main_thread_.check();
    auto found = windows_.find(label);
    // A label that is already gone ends here, so a repeated report does not run the last-window
    // hook again.
    if (found == windows_.end()) return;
    // The registry may hold the last reference: the window goes once it is out of the map.
    auto closing = std::move(found->second);
    windows_.erase(found);
    // Tested after the erase: with two windows open, the first close leaves one and runs nothing,
    // the second leaves none and runs the hook. `closing` still holds its reference meanwhile.
    if (windows_.empty()) last_window_closed_impl();
}

void Host::drop_windows() {
    main_thread_.check();
    // Unlike window_closed, this does not itself run last_window_closed_impl, although the
    // registry ends up empty.
    windows_.clear();
}

std::expected<void, std::string> Host::open_url(std::string_view url) {
    main_thread_.check();
    return open_url_impl(url);
}

void Host::end_process(int status) {
    // Comes before the hook because an override may end the process itself, without a flush of its
    // own.
    std::fflush(nullptr);
    end_process_impl(status);
    // A hook that returned: the process still ends.
    end_process_now(status);
}

void Host::end_process_impl(int status) { end_process_now(status); }

void Host::after(std::chrono::milliseconds delay, std::function<void()> work) {
    main_thread_.check();
    after_impl(delay, std::move(work));
}

void Host::on_network_back(std::function<void()> back) {
    main_thread_.check();
    on_network_back_impl(std::move(back));
}

void Host::set_spell_checking(std::vector<std::string> languages) {
    main_thread_.check();
    set_spell_checking_impl(std::move(languages));
}

bool Host::webview_engine_missing() const {
    main_thread_.check();
    return webview_engine_missing_impl();
}

}  // namespace merrowin::platform
