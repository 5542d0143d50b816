// O_NOFOLLOW refuses a final link, O_NONBLOCK keeps a FIFO from holding the open (and the read) for
// ever, and fstat on the opened descriptor tells what was opened, so nothing can be swapped in
// between a check and the open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "foundation/files/regular_file.h"

namespace merrowin::files {
namespace {

std::string error_text(const char* step, const std::filesystem::path& path, int error) {
    return std::string(step) + " " + path.string() + ": " + std::strerror(error);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

constexpr int APPEND_FLAGS = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

std::expected<std::string, ReadError> read_regular_file(const std::filesystem::path& path,
                                                        std::size_t max_bytes) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        int error = errno;
        ReadFailure failure = error == ENOENT  ? ReadFailure::missing
                              : error == ELOOP ? ReadFailure::not_a_regular_file
                                               : ReadFailure::unreadable;
        return std::unexpected(ReadError{failure, error_text("open", path, error)});
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return std::unexpected(ReadError{ReadFailure::unreadable, error_text("stat", path, errno)});
    }
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(
            ReadError{ReadFailure::not_a_regular_file, path.string() + " is not a regular file"});
    }
    const auto too_large = [&] {
        return std::unexpected(ReadError{ReadFailure::too_large, path.string() + " holds more than " +
                                                                     std::to_string(max_bytes) + " bytes"});
    };
    if (static_cast<std::uint64_t>(status.st_size) > max_bytes) return too_large();

    // The file may grow after fstat: one byte past the cap shows that it did.
    std::string content(max_bytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
        ssize_t got = ::read(file.get(), content.data() + filled, content.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            return std::unexpected(ReadError{ReadFailure::unreadable, error_text("read", path, errno)});
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > max_bytes) return too_large();
    content.resize(filled);
    return content;
}

std::expected<AppendFile, std::string> open_regular_file_for_append(const std::filesystem::path& path) {
    Descriptor file(::open(path.c_str(), APPEND_FLAGS, 0600));
    // ELOOP: a link; ENXIO: a FIFO nobody reads.
    bool replace = file.get() < 0 && (errno == ELOOP || errno == ENXIO);
    if (file.get() < 0 && !replace) return std::unexpected(error_text("open", path, errno));
    struct stat status {};
    if (file.get() >= 0) {
        if (::fstat(file.get(), &status) != 0) return std::unexpected(error_text("stat", path, errno));
        replace = !S_ISREG(status.st_mode);
    }
    if (replace) {
        file.reset(-1);
        if (::unlink(path.c_str()) != 0) return std::unexpected(error_text("remove", path, errno));
        // Whatever is there now was put there since: it is not taken either.
        file.reset(::open(path.c_str(), APPEND_FLAGS | O_EXCL, 0600));
        if (file.get() < 0) return std::unexpected(error_text("create", path, errno));
        if (::fstat(file.get(), &status) != 0) return std::unexpected(error_text("stat", path, errno));
    }
    // An older file may have been made with wider rights; one the user cannot change (another
    // owner's, a read-only file system) still takes lines.
    (void)::fchmod(file.get(), 0600);
    std::FILE* stream = ::fdopen(file.get(), "ab");
    if (stream == nullptr) return std::unexpected(error_text("open", path, errno));
    file.release();
    return AppendFile{StdioFile(stream),
                      static_cast<std::uint64_t>(status.st_size)};
}

bool truncate_open_file(std::FILE* file) {
    return std::fflush(file) == 0 && ::ftruncate(::fileno(file), 0) == 0;
}

}  // namespace merrowin::files
