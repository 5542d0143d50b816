// Installing the log's outputs. The shell installs standard output and the capped log file at
// start; tests install a capturing sink.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

namespace merrowin::log {

// The formatter of a line: "[2025-02-03][09:05:07][target][INFO] message\n", time in UTC.
[[nodiscard]] std::unique_ptr<spdlog::formatter> line_formatter();

// Replaces the installed sinks; each is given the line formatter. An empty list silences the log.
void install(std::vector<spdlog::sink_ptr> sinks);

// Creates `log_folder` (with parents), opens `file_name` in it under the size cap and installs it
// together with standard output.
[[nodiscard]] std::expected<void, std::string> start_logging(const std::filesystem::path& log_folder,
                                                             const std::string& file_name);

}  // namespace merrowin::log
