/*
 * Follows a download from request to finish. The request stores its proposed path under the URL,
 * and the finish takes it out again and posts the reveal to the blocking pool.
 */
#include "lib/navigation/downloads.h"

#include <asio/post.hpp>

#include "foundation/log/log.h"
#include "platform/core/runtime.h"

namespace merrowin::shell {

platform::DownloadDecision handle_download_requested(PendingDownloads& downloads,
                                                     const platform::DownloadRequested& event) {
    downloads.insert(event.url, event.destination);
    return platform::DownloadDecision::Allow;
}

void handle_download_finished(platform::Host& host, PendingDownloads& downloads,
                              const platform::DownloadFinished& event) {
    // Taken before success is checked, so a failed download leaves no entry behind. The event's
    // own path wins over the recorded one.
    auto recorded = downloads.take(event.url);
    auto path = event.path ? event.path : recorded;
    if (!event.success || !path) return;
    // The task owns its path but only refers to the host, which must outlive it.
    asio::post(platform::runtime::blocking_pool(),
               [&host, path = std::move(*path)] { reveal_download(host, path); });
}

void reveal_download(platform::Host& host, const std::filesystem::path& path) {
    if (auto revealed = host.reveal_file(path); !revealed) {
        log::warn(log::TARGET_SHELL, "could not reveal {}: {}", path.string(), revealed.error());
    }
}

}  // namespace merrowin::shell
