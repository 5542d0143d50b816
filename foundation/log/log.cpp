/*
 * Filters log records and passes the accepted ones to the installed sinks. The sink list is
 * immutable and sits behind one atomic pointer: install publishes a new list, and write holds a
 * reference to the current one while it loops. A null pointer means the log is silent, as it is
 * until install gets at least one sink. start_logging installs last, so a failure leaves the
 * previous sinks in place.
 */
#include "foundation/log/log.h"

#include <atomic>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "foundation/log/capped_file_sink.h"
#include "foundation/log/log_setup.h"

namespace merrowin::log {
namespace {

using Sinks = std::vector<spdlog::sink_ptr>;

// Swapped whole, so a record in flight keeps the set it started with.
std::atomic<std::shared_ptr<const Sinks>> installed_sinks;

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Error: return spdlog::level::err;
        case Level::Warn: return spdlog::level::warn;
        case Level::Info: return spdlog::level::info;
        case Level::Debug: return spdlog::level::debug;
    }
    return spdlog::level::info;
}

// The level in capitals, as the line format wants ("WARN", not spdlog's "warning").
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name = "INFO";
        switch (msg.level) {
            case spdlog::level::critical:
            case spdlog::level::err: name = "ERROR"; break;
            case spdlog::level::warn: name = "WARN"; break;
            case spdlog::level::debug: name = "DEBUG"; break;
            default: break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

}  // namespace

bool enabled(Level level) noexcept {
    // Enumerators run from most to least severe, so Debug alone exceeds Info.
    return level <= Level::Info && installed_sinks.load(std::memory_order_acquire) != nullptr;
}

void write(Level level, std::string_view target, std::string_view message) noexcept {
    if (level > Level::Info) return;
    auto sinks = installed_sinks.load(std::memory_order_acquire);
    if (!sinks) return;
    // One message serves the whole list, so the sinks see the same timestamp; it views target and
    // message rather than copying them.
    spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()), to_spdlog(level),
                                 spdlog::string_view_t(message.data(), message.size()));
    for (const auto& sink : *sinks) {
        // The try sits inside the loop so that one throwing sink does not keep the record from the
        // later ones.
        try {
            sink->log(msg);
        } catch (...) {
            // Logging never fails the caller.
        }
    }
}

std::unique_ptr<spdlog::formatter> line_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
    // The flag must be added first: set_pattern compiles the pattern and looks up '*' at that
    // moment. %n is the logger name, which write fills with the target.
    formatter->add_flag<LevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
    return formatter;
}

void install(std::vector<spdlog::sink_ptr> sinks) {
    // Each sink needs its own formatter because set_formatter takes ownership. It is set before
    // the store so that no record reaches a new sink in another format.
    for (auto& sink : sinks) sink->set_formatter(line_formatter());
    if (sinks.empty()) {
        installed_sinks.store(nullptr, std::memory_order_release);
    } else {
        installed_sinks.store(std::make_shared<const Sinks>(std::move(sinks)), std::memory_order_release);
    }
}

std::expected<void, std::string> start_logging(const std::filesystem::path& log_folder, const std::string& file_name) {
    std::error_code error;
    std::filesystem::create_directories(log_folder, error);
    if (error) return std::unexpected("could not create " + log_folder.string() + ": " + error.message());
    auto file = CappedFileSink::open(log_folder / file_name);
    if (!file) return std::unexpected(file.error());
    install({std::make_shared<spdlog::sinks::stdout_sink_mt>(), std::move(*file)});
    return {};
}

}  // namespace merrowin::log
