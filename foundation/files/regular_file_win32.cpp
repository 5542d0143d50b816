// FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself instead of its target, and
// the handle's type and attributes tell what was opened: only a disk file that is neither a folder
// nor a reparse point counts. A named pipe or a device cannot be planted in a folder on Windows, but
// a path can still lead to one, which the type check refuses.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "foundation/files/regular_file.h"

namespace merrowin::files {
namespace {

std::string error_text(const char* step, const std::filesystem::path& path, DWORD error) {
    return std::string(step) + " " + path.string() + ": error " + std::to_string(error);
}

class Handle {
public:
    explicit Handle(HANDLE value) : value_(value) {}
    ~Handle() { reset(INVALID_HANDLE_VALUE); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    [[nodiscard]] HANDLE get() const { return value_; }
    [[nodiscard]] bool valid() const { return value_ != INVALID_HANDLE_VALUE; }
    HANDLE release() { return std::exchange(value_, INVALID_HANDLE_VALUE); }
    void reset(HANDLE value) {
        if (valid()) ::CloseHandle(value_);
        value_ = value;
    }

private:
    HANDLE value_;
};

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether `file` is a regular disk file; its attributes and size in `information`.
bool regular(HANDLE file, BY_HANDLE_FILE_INFORMATION& information) {
    if (::GetFileType(file) != FILE_TYPE_DISK) return false;
    if (!::GetFileInformationByHandle(file, &information)) return false;
    return (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

std::uint64_t size_of(const BY_HANDLE_FILE_INFORMATION& information) {
    return (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
}

HANDLE open_for_append(const std::filesystem::path& path, DWORD disposition) {
    return ::CreateFileW(path.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

std::expected<std::string, ReadError> read_regular_file(const std::filesystem::path& path,
                                                        std::size_t max_bytes) {
    // Backup semantics let a folder open too, so that it is refused as one rather than as an error.
    Handle file(::CreateFileW(
        path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        DWORD error = ::GetLastError();
        ReadFailure failure = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                                  ? ReadFailure::missing
                                  : ReadFailure::unreadable;
        return std::unexpected(ReadError{failure, error_text("open", path, error)});
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!regular(file.get(), information)) {
        return std::unexpected(
            ReadError{ReadFailure::not_a_regular_file, path.string() + " is not a regular file"});
    }
    const auto too_large = [&] {
        return std::unexpected(ReadError{ReadFailure::too_large, path.string() + " holds more than " +
                                                                     std::to_string(max_bytes) + " bytes"});
    };
    if (size_of(information) > max_bytes) return too_large();

    // The file may grow after the size was read: one byte past the cap shows that it did.
    std::string content(max_bytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - filled, 1u << 20));
        DWORD got = 0;
        if (!::ReadFile(file.get(), content.data() + filled, chunk, &got, nullptr)) {
            return std::unexpected(
                ReadError{ReadFailure::unreadable, error_text("read", path, ::GetLastError())});
        }
        if (got == 0) break;
        filled += got;
    }
    if (filled > max_bytes) return too_large();
    content.resize(filled);
    return content;
}

std::expected<AppendFile, std::string> open_regular_file_for_append(const std::filesystem::path& path) {
    Handle file(open_for_append(path, OPEN_ALWAYS));
    if (!file.valid()) return std::unexpected(error_text("open", path, ::GetLastError()));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!regular(file.get(), information)) {
        file.reset(INVALID_HANDLE_VALUE);
        // A link to a folder (a junction) is removed as a folder; the link, never its target.
        DWORD attributes = ::GetFileAttributesW(path.c_str());
        bool folder_link = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                           (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (!(folder_link ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str()))) {
            return std::unexpected(error_text("remove", path, ::GetLastError()));
        }
        // Whatever is there now was put there since: it is not taken either.
        file.reset(open_for_append(path, CREATE_NEW));
        if (!file.valid()) return std::unexpected(error_text("create", path, ::GetLastError()));
        if (!regular(file.get(), information))
            return std::unexpected(path.string() + " is not a regular file");
    }
    int descriptor =
        ::_open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_WRONLY | _O_APPEND | _O_BINARY);
    if (descriptor < 0) return std::unexpected(error_text("open", path, ERROR_TOO_MANY_OPEN_FILES));
    file.release();
    std::FILE* stream = ::_fdopen(descriptor, "ab");
    if (stream == nullptr) {
        ::_close(descriptor);
        return std::unexpected(error_text("open", path, ERROR_NOT_ENOUGH_MEMORY));
    }
    return AppendFile{StdioFile(stream), size_of(information)};
}

bool truncate_open_file(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
    auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    return handle != INVALID_HANDLE_VALUE &&
           ::SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle);
}

}  // namespace merrowin::files
