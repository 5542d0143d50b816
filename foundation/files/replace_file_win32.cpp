#include <windows.h>

#include <algorithm>
#include <string>

#include "foundation/files/replace_file.h"

namespace merrowin::files {
namespace {

std::string error_text(const char* step) {
    return std::string(step) + ": error " + std::to_string(::GetLastError());
}

// A virus scanner, the search indexer or a backup tool may hold the target open for a moment, and
// the rename fails until it lets go; a lock held longer than this is a real failure.
constexpr DWORD LOCKED_TARGET_PATIENCE_MS = 2'000;

bool briefly_locked(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

// Renames `from` over `to`, trying again while the target is locked, up to the patience above.
bool rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    const ULONGLONG deadline = ::GetTickCount64() + LOCKED_TARGET_PATIENCE_MS;
    DWORD pause_ms = 10;
    while (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD code = ::GetLastError();
        if (!briefly_locked(code) || ::GetTickCount64() >= deadline) {
            ::SetLastError(code);
            return false;
        }
        ::Sleep(pause_ms);
        pause_ms = std::min<DWORD>(pause_ms * 2, 100);
    }
    return true;
}

struct Handle {
    HANDLE value;
    ~Handle() {
        if (value != INVALID_HANDLE_VALUE) ::CloseHandle(value);
    }
};

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::path temporary = path;
    temporary += L"." + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
    std::string failure;
    {
        Handle file{::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (file.value == INVALID_HANDLE_VALUE) return std::unexpected(error_text("create"));
        while (failure.empty() && !content.empty()) {
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 20));
            DWORD written = 0;
            if (!::WriteFile(file.value, content.data(), chunk, &written, nullptr) || written == 0) {
                failure = error_text("write");
            }
            content.remove_prefix(written);
        }
        if (failure.empty() && !::FlushFileBuffers(file.value)) failure = error_text("flush");
    }
    if (failure.empty() && !rename_over(temporary, path)) failure = error_text("rename");
    if (!failure.empty()) {
        ::DeleteFileW(temporary.c_str());
        return std::unexpected(failure);
    }
    return {};
}

}  // namespace merrowin::files
