// The application-data folders on Windows are known folders, read from the shell.
#include "platform/core/folders.h"

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace merrowin::platform {
namespace {

struct CoTaskMemDeleter {
    void operator()(wchar_t* memory) const { CoTaskMemFree(memory); }
};

// The folders exist for every user profile; a failure here means a broken system, which the shell
// cannot run on.
std::filesystem::path known_folder(REFKNOWNFOLDERID id, const char* name) {
    wchar_t* raw = nullptr;
    HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    std::unique_ptr<wchar_t, CoTaskMemDeleter> path(raw);
    if (FAILED(result)) {
        std::fprintf(stderr, "the %s folder is not available (HRESULT 0x%08lx)\n", name,
                     static_cast<unsigned long>(result));
        std::abort();
    }
    return std::filesystem::path(path.get());
}

}  // namespace

std::filesystem::path local_data_dir() { return known_folder(FOLDERID_LocalAppData, "local application-data"); }
std::filesystem::path roaming_data_dir() { return known_folder(FOLDERID_RoamingAppData, "roaming application-data"); }

}  // namespace merrowin::platform
