#include "log/capped_file_sink.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

namespace merrowin::log {
namespace {

// The log names visited hosts and download paths: only its user may read it, also when an older
// file was made with wider rights. Windows paths are UTF-16, which only the C runtime's wide call
// takes whole; the file there inherits the user's private profile folder's rights.
std::FILE* open_for_append(const std::filesystem::path& path) {
#ifdef _WIN32
    return _wfopen(path.c_str(), L"ab");
#else
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fchmod(fd, 0600) == 0 ? ::fdopen(fd, "ab") : nullptr;
    if (file == nullptr) {
        int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
#endif
}

}  // namespace

std::expected<std::shared_ptr<CappedFileSink>, std::string> CappedFileSink::open(std::filesystem::path path,
                                                                                 std::uint64_t max_size) {
    std::FILE* file = open_for_append(path);
    if (file == nullptr) {
        return std::unexpected("could not open " + path.string() + ": " + std::strerror(errno));
    }
    std::error_code error;
    std::uint64_t size = std::filesystem::file_size(path, error);
    if (error) size = 0;
    std::shared_ptr<CappedFileSink> sink(new CappedFileSink(std::move(path), file, size, max_size));
    if (size >= max_size && !sink->start_afresh()) {
        return std::unexpected("could not start " + sink->path_.string() + " afresh: " + std::strerror(errno));
    }
    return sink;
}

CappedFileSink::CappedFileSink(std::filesystem::path path, std::FILE* file, std::uint64_t size,
                               std::uint64_t max_size)
    : path_(std::move(path)), file_(file), size_(size), max_size_(max_size) {}

CappedFileSink::~CappedFileSink() {
    if (file_ != nullptr) std::fclose(file_);
}

bool CappedFileSink::start_afresh() {
    if (file_ != nullptr) std::fclose(file_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    file_ = open_for_append(path_);
    size_ = 0;
    return file_ != nullptr;
}

void CappedFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (size_ > 0 && size_ + line.size() > max_size_ && !start_afresh()) return;
    if (file_ == nullptr && !start_afresh()) return;
    // A failed write is dropped: logging never fails the caller.
    std::size_t written = std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
    size_ += written;
}

void CappedFileSink::flush_() {
    if (file_ != nullptr) std::fflush(file_);
}

}  // namespace merrowin::log
