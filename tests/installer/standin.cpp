// A stand-in for the shell in the installer's tests: a Windows program with a version resource
// that records how it was started, and can play a running shell by holding its instance mutex.
//   standin.exe [--hold RELEASE_FILE] [ARG...]
// Each start appends "<version> <installer kind>|<arg>|<arg>..." and a line end to the file named
// by MERROWIN_STANDIN_RECORD; the kind is read from the marker the update client reads. With --hold it keeps
// the mutex until RELEASE_FILE exists.
#include <windows.h>

#include <cstdio>
#include <string>

#include "updater/target_platform.h"

int wmain(int argc, wchar_t** argv) {
    int first = 1;
    HANDLE mutex = nullptr;
    std::wstring release_file;
    if (argc >= 3 && std::wstring(argv[1]) == L"--hold") {
        release_file = argv[2];
        first = 3;
        mutex = CreateMutexW(nullptr, TRUE, L"Local\\" MERROWIN_APP_IDENTIFIER_W L"-sim");
    }
    const std::string kind = merrowin::updater::TargetPlatform::current().installer_kind;
    std::wstring line =
        MERROWIN_STANDIN_VERSION_W + std::wstring(L" ") + std::wstring(kind.begin(), kind.end());
    for (int i = first; i < argc; ++i) line += L"|" + std::wstring(argv[i]);
    line += L"\n";
    if (const wchar_t* record = _wgetenv(L"MERROWIN_STANDIN_RECORD")) {
        if (FILE* out = _wfopen(record, L"ab")) {
            std::string utf8(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1,
                                                                          nullptr, 0, nullptr, nullptr)),
                             '\0');
            WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, utf8.data(), static_cast<int>(utf8.size()),
                                nullptr, nullptr);
            std::fwrite(utf8.data(), 1, utf8.size() - 1, out);
            std::fclose(out);
        }
    }
    if (mutex != nullptr) {
        while (GetFileAttributesW(release_file.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(50);
        CloseHandle(mutex);
    }
    return 0;
}
