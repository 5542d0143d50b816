// Stands in for a program the shell starts (an installer, a URL handler): writes the command line
// it was given, as UTF-8, to the file named by MERROWIN_RECORD_FILE, then ends.
#include <windows.h>

#include <string>

#include "platform/winapi/win32_text.h"

int wmain() {
    wchar_t record_file[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"MERROWIN_RECORD_FILE", record_file, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 2;
    std::string line = merrowin::platform::win32::narrow(GetCommandLineW());
    // Written beside the file and then renamed, so a reader never sees half of it.
    std::wstring partial = std::wstring(record_file) + L".partial";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    bool ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) && written == line.size();
    CloseHandle(file);
    if (!ok || !MoveFileExW(partial.c_str(), record_file, MOVEFILE_REPLACE_EXISTING)) return 4;
    return 0;
}
