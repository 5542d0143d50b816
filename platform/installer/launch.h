// Handing a verified installer to the operating system.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace merrowin::platform::installer {

// Starts `program` and returns once the system has taken it over; the caller may end right after.
//   Windows: ShellExecuteW with the verb "open", `parameters` as given, no working directory,
//            SW_SHOW. Fails with the system's error text.
//   Linux:   opens `program` with the desktop's default handler for its type (GIO); `parameters`
//            must be empty.
[[nodiscard]] std::expected<void, std::string> start_installer(const std::filesystem::path& program,
                                                               std::string_view parameters);

}  // namespace merrowin::platform::installer
