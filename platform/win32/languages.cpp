// The preferred UI languages on Windows: GetUserPreferredUILanguages with language names, asked
// twice, once for the size and once for the list.
#include "platform/win32/ui_languages.h"

#include <windows.h>

#include <algorithm>

#include "platform/core/languages.h"
#include "platform/winapi/win32_text.h"

namespace merrowin::platform {

std::expected<std::u16string, std::string> win32::preferred_ui_languages_from(UiLanguageQuery query) {
    // The list may change between the two calls; a list grown in between is asked for again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ULONG count = 0;
        ULONG size = 0;
        if (!query(MUI_LANGUAGE_NAME, &count, nullptr, &size)) return std::unexpected(error_text(GetLastError()));
        std::wstring buffer(size, L'\0');
        if (!query(MUI_LANGUAGE_NAME, &count, buffer.data(), &size)) {
            DWORD code = GetLastError();
            if (code == ERROR_INSUFFICIENT_BUFFER) continue;
            return std::unexpected(error_text(code));
        }
        // Tags each end with a NUL and the list with one more; a system that leaves out the last ones
        // still gives a list of that form.
        buffer.resize(std::min<std::size_t>(size, buffer.size()));
        while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
        buffer += buffer.empty() ? std::wstring(1, L'\0') : std::wstring(2, L'\0');
        return std::u16string(buffer.begin(), buffer.end());
    }
    return std::unexpected(std::string("the preferred UI languages kept changing"));
}

std::expected<std::u16string, std::string> preferred_ui_languages() {
    return win32::preferred_ui_languages_from(&GetUserPreferredUILanguages);
}

}  // namespace merrowin::platform
