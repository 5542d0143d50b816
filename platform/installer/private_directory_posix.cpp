#include "platform/installer/private_directory.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace merrowin::platform::installer {

std::expected<std::filesystem::path, std::string> create_private_temp_directory(std::string_view prefix) {
    std::error_code error;
    std::filesystem::path parent = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected(error.message());
    // mkdtemp makes the directory with mode 0700 and fails rather than reuse a name.
    std::string name_template = (parent / prefix).string() + "XXXXXX";
    if (mkdtemp(name_template.data()) == nullptr) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    return std::filesystem::path(name_template);
}

void remove_private_temp_directories(const std::function<bool(std::string_view name)>& ours,
                                     std::chrono::system_clock::time_point changed_before) {
    std::error_code error;
    std::filesystem::path parent = std::filesystem::temp_directory_path(error);
    if (error) return;
    // Stepped with an error code: a range-for would throw on a failed step.
    for (std::filesystem::directory_iterator entry(parent, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::filesystem::path& path = entry->path();
        if (!ours(path.filename().string())) continue;
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
            continue;
        if (std::chrono::system_clock::from_time_t(status.st_mtime) >= changed_before) continue;
        // remove_all removes a link as a link, also this path's if it was swapped for one since.
        std::error_code not_removed;
        std::filesystem::remove_all(path, not_removed);
    }
}

}  // namespace merrowin::platform::installer
