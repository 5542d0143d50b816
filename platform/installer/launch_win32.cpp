#include <windows.h>

#include <shellapi.h>

#include "platform/installer/launch.h"
#include "platform/winapi/com_scope.h"
#include "platform/winapi/win32_text.h"

namespace merrowin::platform::installer {

std::expected<void, std::string> start_installer(const std::filesystem::path& program,
                                                 std::string_view parameters) {
    std::wstring wide_parameters = win32::widen(parameters);
    // ShellExecuteW may hand the file to a shell extension through COM; the update task's thread
    // has not set COM up.
    win32::ComScope com;
    if (!com.usable()) return std::unexpected(win32::hresult_text(com.result()));
    HINSTANCE result =
        ShellExecuteW(nullptr, L"open", program.c_str(), wide_parameters.c_str(), nullptr, SW_SHOW);
    // ShellExecuteW reports success with a value greater than 32.
    if (reinterpret_cast<INT_PTR>(result) > 32) return {};
    return std::unexpected(win32::error_text(GetLastError()));
}

}  // namespace merrowin::platform::installer
