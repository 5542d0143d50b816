// UTF-8 <-> UTF-16 and system error texts for the Win32 calls of the Windows backend.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace merrowin::platform::win32 {

inline std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

inline std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                     nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length, nullptr,
                        nullptr);
    return utf8;
}

// The system's message for a code, without the trailing line end; empty when it has none.
inline std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message(buffer != nullptr ? buffer : L"", length);
    if (buffer != nullptr) LocalFree(buffer);
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.pop_back();
    }
    return narrow(message);
}

// The system's message for a GetLastError code.
inline std::string error_text(DWORD code) {
    return system_message(code) + " (os error " + std::to_string(code) + ")";
}

// An HRESULT as Windows documents them: "0x80070002".
inline std::string hresult_hex(HRESULT result) {
    char text[11];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

// The system's message for an HRESULT. The whole value is looked up and shown: its low 16 bits are
// a Win32 error code only in the Win32 facility.
inline std::string hresult_text(HRESULT result) {
    std::string message = system_message(static_cast<DWORD>(result));
    if (message.empty() && HRESULT_FACILITY(result) == FACILITY_WIN32)
        message = system_message(HRESULT_CODE(result));
    return (message.empty() ? std::string("HRESULT") : message) + " (" + hresult_hex(result) + ")";
}

}  // namespace merrowin::platform::win32
