#include "lib/navigation/pending_downloads.h"

#include "foundation/base/fatal.h"

namespace merrowin::shell {

// Nothing done under the lock can fail in ordinary use; if locking or the map itself ever
// fails, the record can no longer be trusted.
void PendingDownloads::insert(std::string url, std::filesystem::path path) {
    try {
        std::lock_guard lock(mutex_);
        paths_.insert_or_assign(std::move(url), std::move(path));
    } catch (...) {
        fatal("download map poisoned");
    }
}

std::optional<std::filesystem::path> PendingDownloads::take(const std::string& url) {
    try {
        std::lock_guard lock(mutex_);
        auto node = paths_.extract(url);
        if (node.empty()) return std::nullopt;
        return std::move(node.mapped());
    } catch (...) {
        fatal("download map poisoned");
    }
}

}  // namespace merrowin::shell
