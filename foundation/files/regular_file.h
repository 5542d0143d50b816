// Reading and appending to files at paths in the user's own folders, where another program of the
// user's could have planted something else under the expected name: a FIFO (an open or a read on it
// waits for a writer for ever), a device (it reads without end) or a link to another file (which
// would be read, or made private and appended to, in the link's place). Only a regular file at the
// path itself counts, and what is read is capped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/files/stdio_file.h"

namespace merrowin::files {

enum class ReadFailure {
    missing,             // nothing at the path
    not_a_regular_file,  // a link, a FIFO, a device, a folder, ...
    too_large,           // more than the cap
    unreadable,          // anything else (rights, I/O)
};

struct ReadError {
    ReadFailure failure;
    std::string text;
};

// The content of the regular file at `path`, at most `max_bytes` long. A final link is not
// followed and opening never waits.
[[nodiscard]] std::expected<std::string, ReadError> read_regular_file(const std::filesystem::path& path,
                                                                      std::size_t max_bytes);

struct AppendFile {
    StdioFile file;
    std::uint64_t size = 0;  // the bytes it held when opened
};

// Opens the regular file at `path` for appending, creating it if there is none (on POSIX readable
// by its owner only). Anything else found at the path (a link, a FIFO, a device) is removed, never
// followed, and a fresh regular file made in its place. Making a file that existed owner-only is
// tried but not required.
[[nodiscard]] std::expected<AppendFile, std::string> open_regular_file_for_append(
    const std::filesystem::path& path);

// Empties the open file `file` in place: its name and handle stay, and appending goes on from its
// start. False when the system refuses.
[[nodiscard]] bool truncate_open_file(std::FILE* file);

}  // namespace merrowin::files
