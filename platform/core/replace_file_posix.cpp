/*
 * Replaces a file by writing the content to a temporary sibling, flushing it to disk and only then
 * renaming it over the path, so readers find either the old file or the whole new one. The first
 * step that fails decides the returned error, and the rename is then skipped.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/replace_file.h"

namespace merrowin::platform {
namespace {

// Reads errno, so it must be called before another system call can overwrite it.
std::string error_text(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        // A write may take only part: if 4096 of 10000 bytes go out, the loop continues with the
        // other 5904.
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view content) {
    std::string temporary = path.string() + ".XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(error_text("create"));
    // mkostemp makes the file private; the result gets the permissions a plain new file would.
    mode_t mask = ::umask(0);
    ::umask(mask);
    std::string failure;
    // With a umask of 022 this gives 0666 & ~022 = 0644.
    if (::fchmod(fd, 0666 & ~mask) != 0) {
        failure = error_text("chmod");
    } else if (!write_all(fd, content)) {
        failure = error_text("write");
    } else if (::fsync(fd) != 0) {
        failure = error_text("flush");
    }
    // The descriptor is closed on every path, but a close error counts only when no earlier step
    // failed.
    if (::close(fd) != 0 && failure.empty()) failure = error_text("close");
    if (failure.empty() && ::rename(temporary.c_str(), path.c_str()) != 0) failure = error_text("rename");
    if (!failure.empty()) {
        ::unlink(temporary.c_str());
        return std::unexpected(failure);
    }
    // The rename itself reaches the disk with the folder's entry.
    if (int folder = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

}  // namespace merrowin::platform
