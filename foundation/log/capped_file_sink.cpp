#include "foundation/log/capped_file_sink.h"

#include "foundation/files/regular_file.h"

namespace merrowin::log {

std::expected<std::shared_ptr<CappedFileSink>, std::string> CappedFileSink::open(std::filesystem::path path,
                                                                                 std::uint64_t max_size) {
    // The log names visited hosts and download paths: only its user may read it. What stands at the
    // path is not trusted to be the log: a link or a FIFO there gives way to a fresh file.
    auto opened = files::open_regular_file_for_append(path);
    if (!opened) return std::unexpected("could not open the log: " + opened.error());
    std::shared_ptr<CappedFileSink> sink(
        new CappedFileSink(std::move(path), opened->file.release(), opened->size, max_size));
    if (opened->size >= max_size) {
        if (auto fresh = sink->start_afresh(); !fresh)
            return std::unexpected("could not start the log afresh: " + fresh.error());
    }
    return sink;
}

CappedFileSink::CappedFileSink(std::filesystem::path path, std::FILE* file, std::uint64_t size,
                               std::uint64_t max_size)
    : path_(std::move(path)), file_(file), size_(size), max_size_(max_size) {}

CappedFileSink::~CappedFileSink() {
    if (file_ != nullptr) std::fclose(file_);
}

std::expected<void, std::string> CappedFileSink::start_afresh() {
    // Removed while still open. Where another program holds the file without letting it be deleted
    // (a viewer, a scanner: Windows refuses the removal then), it is emptied through this handle
    // instead, or it would be appended to for ever.
    std::error_code not_removed;
    std::filesystem::remove(path_, not_removed);
    if (not_removed && file_ != nullptr && files::truncate_open_file(file_)) {
        size_ = 0;
        return {};
    }
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    size_ = 0;
    auto opened = files::open_regular_file_for_append(path_);
    if (!opened) return std::unexpected(opened.error());
    file_ = opened->file.release();
    size_ = opened->size;
    return {};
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
