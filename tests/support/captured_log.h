// Captures the log's lines for the lifetime of the object (one at a time per test).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "foundation/log/log_setup.h"

namespace merrowin::testing {

class CapturedLog {
public:
    CapturedLog() : sink_(std::make_shared<Sink>()) { log::install({sink_}); }
    ~CapturedLog() { log::install({}); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    // Whole lines, timestamp prefix removed: "[target][LEVEL] message".
    [[nodiscard]] std::vector<std::string> lines() const {
        std::lock_guard lock(sink_->lines_mutex);
        return sink_->lines;
    }

private:
    struct Sink final : spdlog::sinks::base_sink<std::mutex> {
        std::mutex lines_mutex;
        std::vector<std::string> lines;
        void sink_it_(const spdlog::details::log_msg& msg) override {
            spdlog::memory_buf_t buffer;
            formatter_->format(msg, buffer);
            std::string line(buffer.data(), buffer.size());
            // "[YYYY-MM-DD][HH:MM:SS]" is 22 bytes; the trailing line feed goes too.
            line = line.substr(22, line.size() - 23);
            std::lock_guard lock(lines_mutex);
            lines.push_back(std::move(line));
        }
        void flush_() override {}
    };
    std::shared_ptr<Sink> sink_;
};

}  // namespace merrowin::testing
