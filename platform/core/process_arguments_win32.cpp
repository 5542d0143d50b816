#include <windows.h>

#include <shellapi.h>

#include "platform/core/process_arguments.h"
#include "platform/winapi/win32_text.h"

namespace merrowin::platform {

std::vector<std::string> process_arguments(int, char**) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; wide != nullptr && i < count; ++i) args.push_back(win32::narrow(wide[i]));
    // The pointers and their strings share one block, so one call frees them all.
    if (wide != nullptr) LocalFree(wide);
    return args;
}

void restrict_library_search() {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace merrowin::platform
