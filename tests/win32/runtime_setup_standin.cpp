// Stands in for the WebView2 Runtime's bootstrapper in the runtime set-up tests: run as the
// program runs the real one ("/silent /install"), it records the runtime as installed for this user
// the way the runtime does, in its client key's "pv" value, and ends with 0. Other arguments end it
// with 87; MERROWIN_STANDIN_EXIT makes it fail with that code instead, recording nothing.
#include <windows.h>

#include <cstdlib>
#include <string_view>

namespace {

// Written as the version, so that a changed copy (the tests' tampered one) shows in what it writes.
constexpr wchar_t VERSION[] = L"stand-in runtime 1.0";

constexpr wchar_t CLIENT_KEY[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 || std::wstring_view(argv[1]) != L"/silent" || std::wstring_view(argv[2]) != L"/install") {
        return 87;
    }
    if (const char* code = std::getenv("MERROWIN_STANDIN_EXIT"); code != nullptr) return std::atoi(code);
    LSTATUS written = RegSetKeyValueW(HKEY_CURRENT_USER, CLIENT_KEY, L"pv", REG_SZ, VERSION, sizeof(VERSION));
    return written == ERROR_SUCCESS ? 0 : 1;
}
