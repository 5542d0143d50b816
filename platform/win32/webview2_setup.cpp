// Installing the WebView2 Runtime where it is missing. The runtime counts as installed when its
// client key carries a version ("pv"), for the machine or for this user, which is how Microsoft
// tells programs to look for it: a runtime that is installed but does not start is not offered
// again, so a restart after an install cannot loop. The bootstrapper is held open without write or
// delete sharing from before its signature is checked until it has ended, so the file that runs is
// the file that was checked.
#include <windows.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/engine_setup.h"
#include "platform/win32/authenticode.h"
#include "platform/winapi/win32_text.h"

namespace merrowin::platform {
namespace {

using win32::error_text;
using win32::widen;

constexpr wchar_t CLIENT_KEY[] = L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

bool has_version(HKEY root, const std::wstring& key) {
    wchar_t version[128];
    DWORD size = sizeof(version);
    if (RegGetValueW(root, key.c_str(), L"pv", RRF_RT_REG_SZ, nullptr, version, &size) != ERROR_SUCCESS) {
        return false;
    }
    std::wstring_view text(version);
    return !text.empty() && text != L"0.0.0.0";
}

bool runtime_installed() {
    return has_version(HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\WOW6432Node\\") + CLIENT_KEY) ||
           has_version(HKEY_CURRENT_USER, std::wstring(L"Software\\") + CLIENT_KEY);
}

std::filesystem::path own_program() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Starts `program` with `command_line` (which names the program first); its process, or the error.
std::expected<Handle, std::string> start(const std::filesystem::path& program, std::wstring command_line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return std::unexpected(error_text(GetLastError()));
    }
    CloseHandle(process.hThread);
    return Handle(process.hProcess);
}

std::expected<void, EngineInstallError> install(const std::filesystem::path& installer,
                                                std::string_view signer) {
    auto unverified = [](std::string text) {
        return std::unexpected(EngineInstallError{EngineInstallFailure::Unverified, std::move(text)});
    };
    auto failed = [](std::string text) {
        return std::unexpected(EngineInstallError{EngineInstallFailure::Failed, std::move(text)});
    };
    Handle file(CreateFileW(installer.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        (void)file.release();
        return unverified("the file could not be opened: " + error_text(GetLastError()));
    }
    if (auto trusted = win32::check_signature(file.get(), installer, widen(signer)); !trusted) {
        return unverified(trusted.error());
    }
    // Without elevation it installs for this user only; it fetches the runtime itself.
    auto process = start(installer, L"\"" + installer.wstring() + L"\" /silent /install");
    if (!process) return failed("the installer could not be started: " + process.error());
    WaitForSingleObject(process->get(), INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process->get(), &code)) return failed(error_text(GetLastError()));
    if (code != 0) {
        return failed("the installer ended with exit code " + std::to_string(code) + " (" +
                      win32::hresult_hex(static_cast<HRESULT>(code)) + ")");
    }
    return {};
}

std::expected<void, std::string> start_again() {
    auto process = start(own_program(), GetCommandLineW());
    if (!process) return std::unexpected(process.error());
    return {};
}

}  // namespace

std::optional<EngineSetup> engine_setup() {
    if (runtime_installed()) return std::nullopt;
    // Without its loader the program cannot use a runtime either: that is for the program's own
    // installer to put right.
    std::error_code ignored;
    if (!std::filesystem::exists(own_program().parent_path() / L"WebView2Loader.dll", ignored))
        return std::nullopt;
    return EngineSetup{.install = &install, .start_again = &start_again};
}

}  // namespace merrowin::platform
