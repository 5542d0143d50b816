// The two-call query behind preferred_ui_languages(), with the system call as a parameter so that
// tests can give it made-up lists.
#pragma once

#include <windows.h>

#include <expected>
#include <string>

namespace merrowin::platform::win32 {

// GetUserPreferredUILanguages' signature.
using UiLanguageQuery = BOOL(WINAPI*)(DWORD flags, PULONG count, PZZWSTR buffer, PULONG buffer_size);

// The list `query` gives for MUI_LANGUAGE_NAME, in the form languages.h describes.
[[nodiscard]] std::expected<std::u16string, std::string> preferred_ui_languages_from(UiLanguageQuery query);

}  // namespace merrowin::platform::win32
