#include <windows.h>

#include <bcrypt.h>
#include <sddl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/installer/private_directory.h"
#include "platform/winapi/win32_text.h"

namespace merrowin::platform::installer {
namespace {

constexpr int ATTEMPTS = 100;

struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};

// The directory at `path` and everything in it. A reparse point (a junction, a link) is removed
// itself, never entered.
void remove_tree(const std::wstring& path) {
    WIN32_FIND_DATAW found{};
    HANDLE search =
        FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring_view name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring child = path + L"\\" + found.cFileName;
            const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if (folder && !link) {
                remove_tree(child);
            } else if (folder) {
                RemoveDirectoryW(child.c_str());
            } else {
                if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                    SetFileAttributesW(child.c_str(), found.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

std::chrono::system_clock::time_point to_time_point(const FILETIME& time) {
    // FILETIME counts 100 ns from 1601; the system clock counts from 1970.
    constexpr std::int64_t FROM_1601_TO_1970 = 116'444'736'000'000'000;
    std::int64_t ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds((ticks - FROM_1601_TO_1970) * 100)));
}

std::wstring random_suffix() {
    constexpr std::wstring_view ALPHABET = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, 6> bytes{};
    BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    std::wstring suffix;
    // The remainder keeps the index within the 62 characters: byte 200 gives 14, the letter O.
    for (unsigned char byte : bytes) suffix += ALPHABET[byte % ALPHABET.size()];
    return suffix;
}

}  // namespace

std::expected<std::filesystem::path, std::string> create_private_temp_directory(std::string_view prefix) {
    std::error_code error;
    std::filesystem::path parent = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected(error.message());

    PSECURITY_DESCRIPTOR raw_descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(PRIVATE_DIRECTORY_SDDL, SDDL_REVISION_1,
                                                              &raw_descriptor, nullptr)) {
        return std::unexpected(win32::error_text(GetLastError()));
    }
    // The conversion allocates the descriptor with LocalAlloc, hence LocalFree. The attributes
    // below only point to it, so it must outlive the loop.
    std::unique_ptr<void, LocalFreeDeleter> descriptor(raw_descriptor);
    // FALSE concerns handle inheritance by child processes; files created inside still receive the
    // directory's OICI entries.
    SECURITY_ATTRIBUTES attributes{static_cast<DWORD>(sizeof(SECURITY_ATTRIBUTES)), raw_descriptor, FALSE};

    std::wstring wide_prefix = win32::widen(prefix);
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        std::filesystem::path candidate = parent / (wide_prefix + random_suffix());
        if (CreateDirectoryW(candidate.c_str(), &attributes)) return candidate;
        DWORD code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS) return std::unexpected(win32::error_text(code));
    }
    return std::unexpected(std::string("no unused directory name found"));
}

void remove_private_temp_directories(const std::function<bool(std::string_view name)>& ours,
                                     std::chrono::system_clock::time_point changed_before) {
    std::error_code error;
    std::filesystem::path parent = std::filesystem::temp_directory_path(error);
    if (error) return;
    WIN32_FIND_DATAW found{};
    HANDLE search =
        FindFirstFileExW((parent / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const bool real_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                 (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        if (real_folder && ours(win32::narrow(found.cFileName)) &&
            to_time_point(found.ftLastWriteTime) < changed_before) {
            remove_tree((parent / found.cFileName).wstring());
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace merrowin::platform::installer
