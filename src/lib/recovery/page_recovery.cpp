/*
 * Keeps one entry per window label for a page that could not be shown, and drives its retries.
 * show_failure fills the entry, shows the failure page and, except after a crash, sets a timer
 * that ends in retry; a page reported as loaded removes the entry. Each failure and each retry
 * takes a new turn from one shared counter, so a timer acts only while the turn it was set for is
 * still current.
 */
#include "lib/recovery/page_recovery.h"

#include <algorithm>
#include <vector>

#include "foundation/log/log.h"
#include "foundation/url/url.h"
#include "language/language.h"
#include "lib/navigation/navigation.h"

namespace merrowin::shell {
namespace {

// An address that does not parse is replaced by a fixed phrase, not written out.
std::string target_label(std::string_view address) {
    auto target = url::parse(address);
    return target ? log_label(*target) : std::string("an address that does not parse");
}

std::string_view describe(platform::WebProcessEnd reason) {
    switch (reason) {
        case platform::WebProcessEnd::Crashed: return "crashed";
        case platform::WebProcessEnd::ExceededMemoryLimit: return "exceeded its memory limit";
        case platform::WebProcessEnd::Other: return "ended";
    }
    return "ended";
}

// The entry stays in place while the address loads, so another failure continues the count of
// attempts instead of starting over. An entry whose window is gone is dropped.
void retry(platform::Host& host, PageRecovery& recovery, const std::string& label) {
    auto found = recovery.failed.find(label);
    if (found == recovery.failed.end()) return;
    auto window = host.find_window(label);
    if (!window) {
        recovery.failed.erase(found);
        return;
    }
    // Timers set for the page shown so far are out of date from here on.
    found->second.turn = ++recovery.turns;
    window->load_url(found->second.url);
}

// The timer holds copies of the label and the turn and looks the entry up again when it fires,
// because the entry may be gone by then. If a failure took turn 5 and F5 then took turn 6, the
// timer for 5 does nothing. The host and the recovery state are held by reference and must outlive
// the timer.
void schedule_retry(platform::Host& host, PageRecovery& recovery, const std::string& label,
                    const PageRecovery::Failed& failed) {
    host.after(retry_delay(failed.attempts), [&host, &recovery, label, turn = failed.turn] {
        auto found = recovery.failed.find(label);
        if (found != recovery.failed.end() && found->second.turn == turn) retry(host, recovery, label);
    });
}

void show_failure(platform::Host& host, PageRecovery& recovery, platform::Window& window, std::string url,
                  FailureReason reason) {
    auto [entry, first] = recovery.failed.try_emplace(window.label());
    auto& failed = entry->second;
    // The first failure gives 0 and the next ones 1 and 2, so the waits are 2, 4 and 8 seconds.
    failed.attempts = first ? 0 : failed.attempts + 1;
    failed.url = std::move(url);
    failed.reason = reason;
    failed.turn = ++recovery.turns;
    window.show_failure_page(failure_page_html(reason, failed.url, language::prefers_norwegian()));
    if (reason != FailureReason::Crashed) schedule_retry(host, recovery, window.label(), failed);
}

}  // namespace

std::chrono::seconds retry_delay(unsigned attempt) {
    // Attempt 5 and all later ones wait 60 seconds.
    return RETRY_DELAYS[std::min<std::size_t>(attempt, RETRY_DELAYS.size() - 1)];
}

AfterProcessEnd after_process_end(std::optional<std::chrono::steady_clock::time_point> previous_end,
                                  std::chrono::steady_clock::time_point now) {
    // An end exactly 30 seconds after the last one still reloads.
    if (previous_end && now - *previous_end < CRASH_LOOP_WINDOW) return AfterProcessEnd::ShowFailurePage;
    return AfterProcessEnd::Reload;
}

void handle_load_failed(platform::Host& host, PageRecovery& recovery, platform::Window& window,
                        const platform::LoadFailure& failure) {
    // A cancelled load leaves any entry and its timer as they are.
    if (failure.kind == platform::LoadFailureKind::Cancelled) return;
    log::warn(log::TARGET_SHELL, "could not load {}: {}", target_label(failure.url), failure.error);
    auto reason = failure.kind == platform::LoadFailureKind::Insecure ? FailureReason::Insecure
                                                                       : FailureReason::Unreachable;
    show_failure(host, recovery, window, failure.url, reason);
}

void handle_page_loaded(PageRecovery& recovery, platform::Window& window) {
    // This also resets the attempts, so the next failure starts again from the shortest wait. A
    // timer still pending finds no entry, or one with a newer turn.
    recovery.failed.erase(window.label());
}

void handle_web_process_ended(platform::Host& host, PageRecovery& recovery, platform::Window& window,
                              platform::WebProcessEnd reason) {
    auto now = recovery.now();
    std::optional<std::chrono::steady_clock::time_point> previous;
    if (auto found = recovery.last_process_end.find(window.label());
        found != recovery.last_process_end.end()) {
        previous = found->second;
    }
    // Stored on both paths, so the time is measured from the latest end: with ends at 0, 20 and 45
    // seconds, the second and the third both show the failure page.
    recovery.last_process_end[window.label()] = now;

    auto failed = recovery.failed.find(window.label());
    // With an entry, the address that failed is the one to load, whatever the window reports.
    std::string url = failed != recovery.failed.end() ? failed->second.url : window.url();
    if (after_process_end(previous, now) == AfterProcessEnd::ShowFailurePage) {
        log::warn(log::TARGET_SHELL, "the web process of window {} {} again; showing the failure page",
                  window.label(), describe(reason));
        show_failure(host, recovery, window, std::move(url), FailureReason::Crashed);
        return;
    }
    log::warn(log::TARGET_SHELL, "the web process of window {} {}; loading its page again", window.label(),
              describe(reason));
    // A reload right after the end can be lost while the engine starts a new process; a load is not.
    if (failed != recovery.failed.end()) {
        // Going through retry takes a new turn, which a plain load would not, so a pending timer
        // does not load the address a second time.
        retry(host, recovery, window.label());
    } else {
        window.load_url(url);
    }
}

void handle_network_back(platform::Host& host, PageRecovery& recovery) {
    // The labels are collected first because retry may erase an entry, which would break a loop
    // over the map itself.
    std::vector<std::string> labels;
    for (const auto& [label, failed] : recovery.failed) {
        if (failed.reason != FailureReason::Crashed) labels.push_back(label);
    }
    for (const auto& label : labels) retry(host, recovery, label);
}

void reload_page(platform::Host& host, PageRecovery& recovery, platform::Window& window) {
    if (recovery.failed.contains(window.label())) {
        retry(host, recovery, window.label());
    } else {
        window.reload();
    }
}

}  // namespace merrowin::shell
