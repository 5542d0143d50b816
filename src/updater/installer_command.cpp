/*
 * Builds a program and its parameter list for each kind of installer. joined_parameters adds
 * nothing but blanks, so a parameter that needs quotes must have them before it enters the list.
 * The package path therefore passes through quote_windows_argument, while the fixed switches go in
 * as they are.
 */
#include "updater/installer_command.h"

namespace merrowin::updater {

// The match is exact, including case: "Passive" gives no mode.
std::optional<InstallMode> parse_install_mode(std::string_view text) {
    if (text == "passive") return InstallMode::Passive;
    if (text == "basicUi") return InstallMode::BasicUi;
    if (text == "quiet") return InstallMode::Quiet;
    return std::nullopt;
}

std::string InstallerCommand::joined_parameters() const {
    std::string joined;
    for (const auto& parameter : parameters) {
        if (!joined.empty()) joined += ' ';
        joined += parameter;
    }
    return joined;
}

std::string quote_windows_argument(std::string_view argument) {
    // Backslashes alone need no quotes, so C:\a\b.msi is returned unchanged. An empty argument
    // goes on to become a pair of quotes, as it would otherwise vanish from the command line.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string quoted = "\"";
    // Backslashes are held back until the next character shows how many to write. One before a
    // quote becomes three, two for itself and one to escape the quote; one before a letter stays
    // one.
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count double only in front of a quote.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // ... and in front of the closing quote.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

InstallerCommand executable_installer_command(std::string_view installer, InstallMode mode) {
    InstallerCommand command{.program = std::string(installer), .parameters = {}};
    switch (mode) {
        case InstallMode::Passive: command.parameters.emplace_back("/P"); break;
        case InstallMode::BasicUi: break;
        case InstallMode::Quiet: command.parameters.emplace_back("/S"); break;
    }
    command.parameters.emplace_back("/UPDATE");
    return command;
}

InstallerCommand windows_installer_command(std::string_view package, InstallMode mode,
                                           std::optional<std::string_view> system_root) {
    std::string msiexec = system_root ? std::string(*system_root) + "\\System32\\msiexec.exe" : "msiexec.exe";
    // Passive is the starting value, so a mode added to the enum would run as "/passive" until it
    // gets a line here.
    std::string_view ui = "/passive";
    if (mode == InstallMode::BasicUi) ui = "/qb+";
    if (mode == InstallMode::Quiet) ui = "/quiet";
    // The package must directly follow "/i", because msiexec reads it as that option's argument.
    return InstallerCommand{
        .program = std::move(msiexec),
        .parameters = {"/i", quote_windows_argument(package), std::string(ui), "/promptrestart"},
    };
}

}  // namespace merrowin::updater
