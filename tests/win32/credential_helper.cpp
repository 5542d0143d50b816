// A second process for the Credential Manager tests.
//   credential_helper store <account> <token>: stores the login; exits 0 on success.
// Before windows.h, whose macros share names with the store's constants.
#include "session/credential.h"

#include <windows.h>

#include <string>

#include "platform/winapi/win32_text.h"

int wmain(int argc, wchar_t** argv) {
    using merrowin::platform::win32::narrow;
    if (argc != 4 || std::wstring(argv[1]) != L"store") return 2;
    return merrowin::session::store_login(narrow(argv[2]), narrow(argv[3])) ? 0 : 1;
}
