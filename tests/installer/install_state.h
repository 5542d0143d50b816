// What the installer's tests read back under Wine: the install folder, the shortcut, the
// uninstall entry and a program's version resource, the Windows Installer's products; processes
// started and waited for.
#pragma once

#include <windows.h>

#include <knownfolders.h>
#include <msi.h>
#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/win32_child_process.h"

namespace merrowin::test::install {

namespace fs = std::filesystem;

inline const wchar_t* const IDENTIFIER = MERROWIN_APP_IDENTIFIER_W;
inline const std::wstring UNINSTALL_KEY =
    std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + IDENTIFIER;

// A Linux path as Wine shows it.
inline fs::path from_linux(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return "Z:" + path;
}

inline fs::path known_folder(const KNOWNFOLDERID& id) {
    wchar_t* path = nullptr;
    fs::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) folder = path;
    CoTaskMemFree(path);
    return folder;
}

inline const fs::path INSTALL_DIR = known_folder(FOLDERID_LocalAppData) / "Programs" / "Merrowin";
inline const fs::path PROGRAM = INSTALL_DIR / "merrowin-desktop.exe";
inline const fs::path SHORTCUT = known_folder(FOLDERID_Programs) / "Merrowin.lnk";

// Installers under Wine take longer than the helpers of the Win32 tests.
inline constexpr DWORD INSTALLER_DEADLINE_MS = 120'000;

// A program started with `arguments`; its waits end after two minutes.
class Process : public Child {
public:
    Process(const fs::path& program, const std::wstring& arguments)
        : Child(program, arguments, INSTALLER_DEADLINE_MS) {}
};

// Runs `program` to its end: its exit code, or NOT_ENDED.
inline DWORD run(const fs::path& program, const std::wstring& arguments) {
    return run_child(program, arguments, INSTALLER_DEADLINE_MS);
}

// Polls for what another process brings about; false when it has not come within two minutes.
inline bool eventually(const std::function<bool()>& condition) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 2400; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

inline std::wstring product_version(const fs::path& file) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return L"";
    std::vector<std::byte> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return L"";
    wchar_t* text = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\StringFileInfo\\040904b0\\ProductVersion",
                        reinterpret_cast<void**>(&text), &length)) {
        return L"";
    }
    return text;
}

inline std::optional<std::wstring> uninstall_text(const wchar_t* name) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, UNINSTALL_KEY.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    RegGetValueW(HKEY_CURRENT_USER, UNINSTALL_KEY.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(), &size);
    value.resize(wcslen(value.c_str()));
    return value;
}

inline std::optional<DWORD> uninstall_number(const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, UNINSTALL_KEY.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

// Removes whatever an install left, whether or not its uninstaller would.
inline void remove_install() {
    std::error_code ignored;
    fs::remove_all(INSTALL_DIR, ignored);
    fs::remove(SHORTCUT, ignored);
    RegDeleteTreeW(HKEY_CURRENT_USER, UNINSTALL_KEY.c_str());
}

// msiexec.exe with `arguments`, to its end: its exit code (1603 for a failed install).
inline DWORD msiexec(const std::wstring& arguments) {
    return run(known_folder(FOLDERID_System) / "msiexec.exe", arguments);
}

// The product codes Windows Installer has installed under `upgrade_code` ("{...}").
inline std::vector<std::wstring> msi_products(const std::wstring& upgrade_code) {
    std::vector<std::wstring> products;
    wchar_t product[39];
    for (DWORD i = 0; MsiEnumRelatedProductsW(upgrade_code.c_str(), 0, i, product) == ERROR_SUCCESS; ++i)
        products.emplace_back(product);
    return products;
}

// A property of an installed product as the uninstall entry shows it, for example
// INSTALLPROPERTY_VERSIONSTRING; empty when there is none.
inline std::wstring msi_product_info(const std::wstring& product, const wchar_t* property) {
    wchar_t value[1024];
    DWORD size = 1024;
    if (MsiGetProductInfoW(product.c_str(), property, value, &size) != ERROR_SUCCESS) return L"";
    return std::wstring(value, size);
}

// Uninstalls every product of `upgrade_code`, whatever a test left.
inline void remove_msi_products(const std::wstring& upgrade_code) {
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    for (const auto& product : msi_products(upgrade_code))
        MsiConfigureProductW(product.c_str(), INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT);
}

}  // namespace merrowin::test::install
