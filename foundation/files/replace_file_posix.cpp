#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/files/replace_file.h"

namespace merrowin::files {
namespace {

std::string error_text(const char* step) {
    return std::string(step) + ": " + std::strerror(errno);
}

bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view content) {
    // Named after this process, so two processes writing the same file never share one; one left
    // by a process that died with this number is stale.
    std::string temporary = path.string() + ".tmp-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(error_text("create"));
    std::string failure;
    if (!write_all(fd, content)) {
        failure = error_text("write");
    } else if (::fsync(fd) != 0) {
        failure = error_text("flush");
    }
    if (::close(fd) != 0 && failure.empty()) failure = error_text("close");
    if (failure.empty() && ::rename(temporary.c_str(), path.c_str()) != 0) failure = error_text("rename");
    if (!failure.empty()) {
        ::unlink(temporary.c_str());
        return std::unexpected(failure);
    }
    // The rename itself reaches the disk with the folder's entry.
    if (int folder = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

}  // namespace merrowin::files
