// The current user's proxy values, as Internet Options writes them and WinINet reads them.
#include <windows.h>

#include "platform/http/proxy.h"
#include "platform/winapi/win32_text.h"

namespace merrowin::platform::http {
namespace {

constexpr const wchar_t* INTERNET_SETTINGS_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Asks for the size first and then reads the text. A value that is missing or is not a string
// gives an empty result.
std::string read_text(HKEY key, const wchar_t* name) {
    DWORD size = 0;
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) return {};
    // The size is in bytes and includes the terminator: "ab" reports 6 bytes, which gives 3
    // characters plus 1 spare. The resize below cuts the text back to 2.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS)
        return {};
    value.resize(wcsnlen(value.c_str(), value.size()));
    return win32::narrow(value);
}

}  // namespace

// Gives nothing only when the key cannot be opened; a missing value just leaves its own field at
// the default or empty.
std::optional<InternetSettings> InternetSettings::read() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, INTERNET_SETTINGS_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    InternetSettings settings;
    DWORD enable = 0;
    DWORD size = sizeof(enable);
    // Older systems wrote ProxyEnable as four binary bytes.
    if (RegGetValueW(key, nullptr, L"ProxyEnable", RRF_RT_DWORD, nullptr, &enable, &size) == ERROR_SUCCESS) {
        settings.proxy_enable = enable != 0;
    }
    settings.proxy_server = read_text(key, L"ProxyServer");
    settings.proxy_override = read_text(key, L"ProxyOverride");
    // No path returns between opening the key and here, so one close is enough.
    RegCloseKey(key);
    return settings;
}

}  // namespace merrowin::platform::http
