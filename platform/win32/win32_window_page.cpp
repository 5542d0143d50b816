// What a shell window's page reports, in the seam's terms, and the page's start-up.
//
// WebView2 runs start-up scripts in every frame and adds them asynchronously: the window waits
// until all of them are in before its first navigation (or before a page's new-window request
// gets the webview), and each script meant for the top-level document checks that it is there.
// The engine names the sender of a web message itself (the top-level document's address), so the
// command channel needs no secret: a call is let through only when that address is still of the
// webview's origin (the page's own route changes keep it). An answer is posted to whatever
// document shows when it is sent, so the window counts the documents it has shown (each new one
// reported before its scripts run) and drops an answer once the document that asked is gone. The
// failure page is an about:blank document (NavigateToString) whose own navigation the window
// recognises as the first top-level navigation after asking for it, and exempts from the policy;
// a caller is marked as the failure page when its document came from that navigation.
#include <cmath>
#include <utility>
#include <vector>

#include "foundation/log/log.h"
#include "platform/core/bridge_message.h"
#include "platform/core/bridge_script.h"
#include "platform/core/command_args.h"
#include "platform/win32/win32_host.h"
#include "platform/win32/win32_window.h"

namespace merrowin::platform::win32 {
namespace {

// The builder's scripts are meant for the top-level document only. `window.top` cannot be
// redefined by a page, and start-up scripts run before the page's own.
std::string top_level_only(std::string_view script) {
    return "if (window === window.top) {\n" + std::string(script) + "\n}";
}

}  // namespace

void Win32Window::install_page() {
    controller_->watch(std::weak_ptr<PageEvents>(weak_from_this()));
    std::vector<std::string> scripts{page_bridge_script(BridgeTransport::WebMessages)};
    for (const auto& script : builder_.init_scripts) scripts.push_back(top_level_only(script));
    auto left = std::make_shared<std::size_t>(scripts.size());
    for (const auto& script : scripts) {
        // A script the engine refused leaves the page without it; the page still loads.
        controller_->add_start_up_script(
            script, [weak = weak_from_this(), left, generation = webview_generation_](bool) {
                if (--*left != 0) return;
                if (auto self = weak.lock()) self->page_ready(generation);
            });
    }
}

void Win32Window::page_ready(std::uint64_t generation) {
    host_.main_thread().check();
    if (generation != webview_generation_ || !controller_ || window_ == nullptr) return;
    page_ready_ = true;
    if (new_window_ && !new_window_->filled) {
        // The engine loads the page's request into this webview: the shell does not navigate it.
        new_window_->fill_once(controller_.get());
        if (!pending_url_) return;
    }
    controller_->navigate(pending_url_.value_or(builder_.url));
    pending_url_.reset();
}

bool Win32Window::show_failure_page_impl(std::string_view html) {
    if (!controller_ || !page_ready_) return false;
    failure_page_ = FailurePage::Loading;
    failure_navigation_.reset();
    controller_->navigate_to_string(html);
    return true;
}

bool Win32Window::showing_failure_page_impl() const {
    return failure_page_ != FailurePage::None;
}

bool Win32Window::print_impl() {
    if (!controller_ || !page_ready_) return false;
    controller_->print();
    return true;
}

void Win32Window::web_message(std::string_view source, std::optional<std::string_view> text) {
    host_.main_thread().check();
    BridgeMessage message = text ? parse_bridge_message(*text) : BridgeMessage{};
    // The host outlives every window; the window may be gone when a command's task answers.
    Responder respond = [&host = host_, weak = weak_from_this(), id = message.id, command = message.command,
                         asker = document_](bool ok, std::string payload) {
        auto send = [weak, command, asker, answer = bridge_answer(id, ok, payload)] {
            auto self = weak.lock();
            if (!self || !self->controller_) return;
            // The engine would hand it to the document showing now, which may be another site's.
            if (self->document_ != asker) {
                log::info(log::TARGET_SHELL, "dropped the answer to {}: the page that asked has been replaced",
                          command);
                return;
            }
            self->controller_->post_json(answer);
        };
        // A refusal is answered while the message is handled; a command's task answers from its
        // own thread, so its answer goes through the loop.
        if (host.main_thread().is_current()) {
            send();
        } else {
            host.post(std::move(send));
        }
    };
    // Only a page of the origin the webview shows now, as the engine names it, and only a bridge
    // message.
    if (!text || window_ == nullptr || !controller_ || !same_caller_origin(source, controller_->source())) {
        respond(false, refusal(message.command));
        return;
    }
    Caller caller{label(), label(), std::string(source), document_is_failure_page_};
    host_.route_invocation(
        std::move(message.command), [&message] { return parse_command_args(message.args); }, std::move(caller),
        std::move(respond));
}

bool Win32Window::navigation_starting(std::uint64_t id, std::string_view url) {
    host_.main_thread().check();
    if (failure_page_ == FailurePage::Loading && !failure_navigation_) {
        failure_navigation_ = id;
        return true;
    }
    if (builder_.on_navigation && builder_.on_navigation(url) == NavigationDecision::Deny) return false;
    // A redirect starts again under the same id, with the new address.
    navigations_[id] = std::string(url);
    return true;
}

void Win32Window::document_committed(std::uint64_t id) {
    host_.main_thread().check();
    ++document_;
    document_is_failure_page_ = failure_navigation_ == id;
}

void Win32Window::navigation_completed(std::uint64_t id, std::optional<NavigationError> error) {
    host_.main_thread().check();
    if (failure_navigation_ == id) {
        failure_navigation_.reset();
        failure_page_ = error ? FailurePage::None : FailurePage::Shown;
        return;
    }
    std::string url = url_;
    if (auto found = navigations_.find(id); found != navigations_.end()) {
        url = std::move(found->second);
        navigations_.erase(found);
    }
    if (!error) {
        failure_page_ = FailurePage::None;
        if (builder_.on_page_loaded) builder_.on_page_loaded(*this);
        return;
    }
    // The window keeps the address that failed, as the failure page that follows shows it.
    if (error->kind != LoadFailureKind::Cancelled) url_ = url;
    if (builder_.on_load_failed) builder_.on_load_failed(*this, LoadFailure{url, error->kind, error->text});
}

void Win32Window::title_changed(std::string_view title) {
    host_.main_thread().check();
    if (builder_.on_title_changed) builder_.on_title_changed(*this, title);
}

void Win32Window::new_window_requested(NewWindowRequest request, std::shared_ptr<NewWindowSlot> slot) {
    host_.main_thread().check();
    // Without a handler the request is refused: the shell never lets the engine open a window.
    if (!builder_.on_new_window) return;
    request.opener = BrowserEnvironment{std::make_shared<EnvironmentHandle>(EnvironmentHandle{engine_, slot})};
    // No window, or one that did not take the request: refused now, so a window adopting it later
    // cannot answer it a second time.
    if (!builder_.on_new_window(request)) slot->fill_once(nullptr);
}

bool Win32Window::external_scheme(std::string_view url) {
    host_.main_thread().check();
    if (!builder_.on_external_scheme) return false;
    builder_.on_external_scheme(url);
    return true;
}

std::optional<DownloadFinishedHandler> Win32Window::download_starting(std::string_view url,
                                                                      const std::filesystem::path& path) {
    host_.main_thread().check();
    if (builder_.on_download_requested && builder_.on_download_requested(DownloadRequested{
                                              std::string(url), path}) == DownloadDecision::Cancel) {
        return std::nullopt;
    }
    // Kept by the download, so its end is reported even when this window has closed.
    return builder_.on_download_finished;
}

void Win32Window::render_process_ended(WebProcessEnd reason) {
    host_.main_thread().check();
    failure_page_ = FailurePage::None;
    failure_navigation_.reset();
    navigations_.clear();
    if (builder_.on_web_process_ended) builder_.on_web_process_ended(*this, reason);
}

void Win32Window::browser_process_ended() {
    host_.main_thread().check();
    // Not inside the dead webview's own event: the controller is let go of from the loop, and a new
    // one is made in the same environment for the page the window showed.
    host_.post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->window_ == nullptr || !self->controller_) return;
        self->pending_url_ = self->url();
        self->controller_->close();
        self->controller_.reset();
        self->page_ready_ = false;
        self->failure_page_ = FailurePage::None;
        self->failure_navigation_.reset();
        self->navigations_.clear();
        self->start_webview();
    });
}

void Win32Window::shortcut(Shortcut shortcut) {
    host_.main_thread().check();
    host_.post([weak = weak_from_this(), shortcut] {
        auto self = weak.lock();
        if (self && self->window_ != nullptr && self->builder_.on_shortcut)
            self->builder_.on_shortcut(*self, shortcut);
    });
}

void Win32Window::zoom_changed(double factor) {
    host_.main_thread().check();
    // The shell's own zoom (set_zoom) comes back as the factor it set; anything else is the user's
    // Ctrl+wheel in the page, which moves the shell's zoom a step in that direction.
    if (std::abs(factor - builder_.zoom) < 1e-6) return;
    shortcut(factor > builder_.zoom ? Shortcut::ZoomIn : Shortcut::ZoomOut);
}

}  // namespace merrowin::platform::win32
