// std::FILE streams opened by path. On Windows the path's UTF-16 form is used, so a name outside
// the ANSI code page opens too. Plain stdio rather than <fstream>: the file streams bring
// libstdc++'s whole locale machinery into a statically linked program.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace merrowin::files {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using StdioFile = std::unique_ptr<std::FILE, FileCloser>;

// `mode` as fopen takes it ("rb", "wb", ...). Null when the file cannot be opened.
[[nodiscard]] inline StdioFile open_stdio_file(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
    std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
    return StdioFile(::_wfopen(path.c_str(), wide_mode.c_str()));
#else
    return StdioFile(std::fopen(path.c_str(), mode));
#endif
}

// The whole content of the file at `path`; nothing when it cannot be opened or read.
[[nodiscard]] inline std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    StdioFile file = open_stdio_file(path, "rb");
    if (!file) return std::nullopt;
    std::string content;
    char block[16 * 1024];
    while (std::size_t got = std::fread(block, 1, sizeof block, file.get())) content.append(block, got);
    if (std::ferror(file.get())) return std::nullopt;
    return content;
}

}  // namespace merrowin::files
