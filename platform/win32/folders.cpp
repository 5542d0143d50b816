// The application-data folders on Windows are known folders, read from the shell.
#include "platform/core/folders.h"

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <memory>

namespace merrowin::platform {
namespace {

struct CoTaskMemDeleter {
    void operator()(wchar_t* memory) const { CoTaskMemFree(memory); }
};

// The folders exist for every user profile; a failure (a broken or redirected profile) is the
// caller's to handle.
std::expected<std::filesystem::path, std::string> known_folder(REFKNOWNFOLDERID id, const char* name) {
    wchar_t* raw = nullptr;
    HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    std::unique_ptr<wchar_t, CoTaskMemDeleter> path(raw);
    if (FAILED(result)) {
        char code[11];
        std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(result));
        return std::unexpected(std::string("the ") + name + " folder is not available (HRESULT " + code +
                               ")");
    }
    return std::filesystem::path(path.get());
}

}  // namespace

std::expected<std::filesystem::path, std::string> local_data_dir() {
    return known_folder(FOLDERID_LocalAppData, "local application-data");
}
std::expected<std::filesystem::path, std::string> roaming_data_dir() {
    return known_folder(FOLDERID_RoamingAppData, "roaming application-data");
}

}  // namespace merrowin::platform
