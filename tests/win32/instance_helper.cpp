// A second process for the single-instance tests.
//   instance_helper hand-over <identifier> <data>: claims the instance with <data>; exits 0 when it
//       handed over, 10 when it became the running instance.
//   instance_helper hand-over-long <identifier> <bytes>: the same with <bytes> times 'x' as data,
//       longer than a command line can carry.
//   instance_helper crash <identifier>: claims the instance, then ends abruptly while holding it.
#include <windows.h>

#include <cstdio>
#include <string>
#include <variant>

#include "platform/core/single_instance.h"
#include "platform/winapi/win32_text.h"

int wmain(int argc, wchar_t** argv) {
    using namespace merrowin::platform;
    if (argc < 3) return 2;
    std::wstring mode = argv[1];
    std::string identifier = win32::narrow(argv[2]);
    std::string data = argc > 3 ? win32::narrow(argv[3]) : std::string();
    if (mode == L"hand-over-long") data = std::string(std::stoul(data), 'x');
    auto claim = claim_instance(identifier, data);
    if (!claim) {
        std::fprintf(stderr, "%s\n", claim.error().c_str());
        return 3;
    }
    if (mode == L"crash") {
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 99);
    }
    return std::holds_alternative<HandedOver>(*claim) ? 0 : 10;
}
