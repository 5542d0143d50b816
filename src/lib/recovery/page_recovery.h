// What a shell window does when its page cannot be shown: a top-level load that failed, or a web
// process that ended. The shell shows its failure page and tries the address again by itself
// (on a growing interval, and at once when the network comes back); a page whose web process
// ended is loaded again, unless that happens twice in a short time. Main thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "lib/recovery/failure_page.h"
#include "platform/core/host.h"
#include "platform/core/window.h"

namespace merrowin::shell {

// The waits before each automatic retry while the failure page shows; the last one repeats.
inline constexpr std::array<std::chrono::seconds, 6> RETRY_DELAYS{
    std::chrono::seconds(2), std::chrono::seconds(4), std::chrono::seconds(8),
    std::chrono::seconds(16), std::chrono::seconds(32), std::chrono::seconds(60)};

// The wait before retry number `attempt` (0 is the first after the page was shown).
[[nodiscard]] std::chrono::seconds retry_delay(unsigned attempt);

// A web process that ends again within this time of the last end shows the failure page instead
// of loading the page once more.
inline constexpr std::chrono::seconds CRASH_LOOP_WINDOW{30};

enum class AfterProcessEnd { Reload, ShowFailurePage };

[[nodiscard]] AfterProcessEnd after_process_end(std::optional<std::chrono::steady_clock::time_point> previous_end,
                                                std::chrono::steady_clock::time_point now);

// The state of every window that shows (or is retrying from) the failure page.
struct PageRecovery {
    struct Failed {
        std::string url;
        FailureReason reason = FailureReason::Unreachable;
        unsigned attempts = 0;  // failed loads since the page was first shown
        std::uint64_t turn = 0;  // a retry scheduled for an older turn does nothing
    };
    std::map<std::string, Failed, std::less<>> failed;
    std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> last_process_end;
    std::uint64_t turns = 0;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// A window's handlers. The host finds the windows to retry and keeps their timers.
void handle_load_failed(platform::Host& host, PageRecovery& recovery, platform::Window& window,
                        const platform::LoadFailure& failure);
void handle_page_loaded(PageRecovery& recovery, platform::Window& window);
void handle_web_process_ended(platform::Host& host, PageRecovery& recovery, platform::Window& window,
                              platform::WebProcessEnd reason);

// The network is back: every failure page of an unreachable or insecure address tries again now.
void handle_network_back(platform::Host& host, PageRecovery& recovery);

// F5: the address that failed is tried again, or the page is reloaded.
void reload_page(platform::Host& host, PageRecovery& recovery, platform::Window& window);

}  // namespace merrowin::shell
