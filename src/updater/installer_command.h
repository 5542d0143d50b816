// The command lines that run a Windows installer in one of the three install modes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace merrowin::updater {

enum class InstallMode {
    Passive,  // progress shown, no questions
    BasicUi,  // the installer's basic interface
    Quiet     // nothing shown
};

// "passive", "basicUi", "quiet".
[[nodiscard]] std::optional<InstallMode> parse_install_mode(std::string_view text);

struct InstallerCommand {
    std::string program;                  // UTF-8
    std::vector<std::string> parameters;  // each one already quoted where needed

    // The parameters joined by single blanks.
    [[nodiscard]] std::string joined_parameters() const;
};

// Quotes one argument the way the Windows C runtime (CommandLineToArgvW) splits it back: as it is
// when it has no blank, tab, line end or quote; otherwise in quotes, with backslashes before a
// quote doubled and the quote escaped.
[[nodiscard]] std::string quote_windows_argument(std::string_view argument);

// An executable (NSIS-style) installer: "/P" (passive), nothing (basicUi) or "/S" (quiet), then
// "/UPDATE".
[[nodiscard]] InstallerCommand executable_installer_command(std::string_view installer, InstallMode mode);

// A Windows Installer package through msiexec: "{SYSTEMROOT}\System32\msiexec.exe", or
// "msiexec.exe" when `system_root` is not given; "/i", the package, "/passive" | "/qb+" | "/quiet",
// "/promptrestart".
[[nodiscard]] InstallerCommand windows_installer_command(std::string_view package, InstallMode mode,
                                                         std::optional<std::string_view> system_root);

}  // namespace merrowin::updater
