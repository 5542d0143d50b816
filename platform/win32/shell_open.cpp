// ShellExecuteExW finds the handler of a URL's scheme as Explorer would; SHOpenFolderAndSelectItems
// takes an item list. Both need COM on the calling thread, set up and released around each call.
#include "platform/win32/shell_open.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <memory>

#include "platform/winapi/com_scope.h"
#include "platform/winapi/win32_text.h"

namespace merrowin::platform::win32 {
namespace {

struct ItemListDeleter {
    void operator()(ITEMIDLIST* list) const { ILFree(list); }
};

}  // namespace

std::expected<void, std::string> open_url(std::string_view url) {
    std::wstring wide_url = widen(url);
    // A scheme's handler may be a shell extension, which ShellExecuteExW reaches through COM.
    ComScope com;
    if (!com.usable()) return std::unexpected(hresult_text(com.result()));
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // No asynchronous hand-off: the call may come from a thread that ends soon after; and no
    // error box of the shell's own, the caller reports the failure.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = wide_url.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return std::unexpected(error_text(GetLastError()));
    return {};
}

std::expected<void, std::string> reveal_file(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return std::unexpected(error.message());
    ComScope com;
    if (!com.usable()) return std::unexpected(hresult_text(com.result()));
    std::unique_ptr<ITEMIDLIST, ItemListDeleter> item(ILCreateFromPathW(absolute.c_str()));
    if (!item) return std::unexpected("not found: " + narrow(absolute.wstring()));
    HRESULT result = SHOpenFolderAndSelectItems(item.get(), 0, nullptr, 0);
    if (FAILED(result)) return std::unexpected(hresult_text(result));
    return {};
}

}  // namespace merrowin::platform::win32
