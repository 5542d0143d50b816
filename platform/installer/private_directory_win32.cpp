/*
 * Creates a fresh directory under the temporary folder, applying the access list in the creating
 * call itself, so the directory never exists with permissions inherited from its parent. Random
 * suffixes are tried until a name is free; a name already taken leads to another attempt, while a
 * different error ends the search at once.
 */
#include <windows.h>

#include <bcrypt.h>
#include <sddl.h>

#include <array>
#include <memory>
#include <system_error>

#include "platform/installer/private_directory.h"
#include "platform/winapi/win32_text.h"

namespace merrowin::platform::installer {
namespace {

constexpr int ATTEMPTS = 100;

struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};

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

}  // namespace merrowin::platform::installer
