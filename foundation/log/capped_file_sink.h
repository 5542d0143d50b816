// A log file that never grows past a size limit: when a line would take it past the limit, the
// file is deleted and started afresh with that line. There is only ever one file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

namespace merrowin::log {

inline constexpr std::uint64_t LOG_MAX_FILE_SIZE = 40000;

class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Opens the regular file `path` for appending (creating it; anything else at the path gives way
    // to a fresh file), starting afresh if it already holds `max_size` bytes or more.
    [[nodiscard]] static std::expected<std::shared_ptr<CappedFileSink>, std::string> open(
        std::filesystem::path path, std::uint64_t max_size = LOG_MAX_FILE_SIZE);

    ~CappedFileSink() override;
    CappedFileSink(const CappedFileSink&) = delete;
    CappedFileSink& operator=(const CappedFileSink&) = delete;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    CappedFileSink(std::filesystem::path path, std::FILE* file, std::uint64_t size, std::uint64_t max_size);
    std::expected<void, std::string> start_afresh();

    std::filesystem::path path_;
    std::FILE* file_;
    std::uint64_t size_;
    std::uint64_t max_size_;
};

}  // namespace merrowin::log
