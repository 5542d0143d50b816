/*
 * Keeps one path per URL text behind a mutex, so different threads may insert and take; a second
 * take for the same URL finds nothing.
 */
#include "lib/pending_downloads.h"

namespace merrowin::shell {

void PendingDownloads::insert(std::string url, std::filesystem::path path) {
    std::lock_guard lock(mutex_);
    paths_.insert_or_assign(std::move(url), std::move(path));
}

std::optional<std::filesystem::path> PendingDownloads::take(const std::string& url) {
    std::lock_guard lock(mutex_);
    auto node = paths_.extract(url);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
}

}  // namespace merrowin::shell
