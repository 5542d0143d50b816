// Handing URLs and files to the Windows shell, for the Win32 host's open and reveal services.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace merrowin::platform::win32 {

// Opens `url` with the handler registered for its scheme (ShellExecuteExW, verb "open"). Fails
// with the system's error text, for example when no handler is registered.
[[nodiscard]] std::expected<void, std::string> open_url(std::string_view url);

// Shows `path`, made absolute first, selected in its folder in Explorer
// (SHOpenFolderAndSelectItems). Blocking; call it from the blocking pool.
[[nodiscard]] std::expected<void, std::string> reveal_file(const std::filesystem::path& path);

}  // namespace merrowin::platform::win32
