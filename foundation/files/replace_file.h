// Replacing a file's content so that a crash, a power loss or a full disk part-way leaves either
// the old content or the new, never a mix or a truncated file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace merrowin::files {

// Writes `content` to a new file beside `path`, flushes it to the disk and renames it over
// `path`. The folder must exist. On failure `path` is untouched and the new file is removed.
[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                                            std::string_view content);

}  // namespace merrowin::files
