// The downloads in flight: URL text → the path proposed when the download started.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace merrowin::shell {

class PendingDownloads {
public:
    // Records a started download, replacing an older entry for the same URL text.
    void insert(std::string url, std::filesystem::path path);
    // Removes and returns the entry for the URL text, if any.
    [[nodiscard]] std::optional<std::filesystem::path> take(const std::string& url);

private:
    // Held for one insertion or removal, never across an OS call.
    std::mutex mutex_;
    std::unordered_map<std::string, std::filesystem::path> paths_;
};

}  // namespace merrowin::shell
