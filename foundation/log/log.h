// The process's log: records with a level, a target and a message, written as
// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" to every installed sink.
// Any thread may log. Check `enabled` before building an expensive message; the helpers below do.
#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace merrowin::log {

enum class Level { Error, Warn, Info, Debug };

// The targets of the shell's own records.
inline constexpr std::string_view TARGET_SHELL = "merrowin_desktop";
inline constexpr std::string_view TARGET_SESSION = "merrowin_desktop::session";
inline constexpr std::string_view TARGET_UPDATER = "merrowin_desktop::updater";

// True when a record at `level` passes the filter (info and above) and someone listens.
[[nodiscard]] bool enabled(Level level) noexcept;

// Writes one record; never fails the caller.
void write(Level level, std::string_view target, std::string_view message) noexcept;

template <typename... Args>
void record(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(level)) write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    record(Level::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    record(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    record(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    record(Level::Debug, target, format, std::forward<Args>(args)...);
}

}  // namespace merrowin::log
