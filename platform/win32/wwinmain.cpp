// The Windows process entry: a GUI-subsystem program (no console window), whose UTF-16 command
// line becomes the UTF-8 arguments of the shared start-up sequence. Under MinGW, main's char**
// would arrive in the ANSI code page and mangle anything outside it.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/core/program_entry.h"
#include "platform/win32/win32_text.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; wide != nullptr && i < count; ++i)
        args.push_back(merrowin::platform::win32::narrow(wide[i]));
    if (wide != nullptr) LocalFree(wide);
    merrowin::platform::run_program(std::move(args));
}
