// Downloads go ahead without a dialog; a finished one is shown selected in its folder.
#pragma once

#include <filesystem>

#include "lib/navigation/pending_downloads.h"
#include "platform/core/host.h"
#include "platform/core/window.h"

namespace merrowin::shell {

// Records the download's proposed path and lets it start.
[[nodiscard]] platform::DownloadDecision handle_download_requested(PendingDownloads& downloads,
                                                                   const platform::DownloadRequested& event);

// Forgets the download and, when it succeeded, reveals its file on the blocking pool.
void handle_download_finished(platform::Host& host, PendingDownloads& downloads,
                              const platform::DownloadFinished& event);

// Shows the file in its folder; logs a warning when that is not possible.
void reveal_download(platform::Host& host, const std::filesystem::path& path);

}  // namespace merrowin::shell
