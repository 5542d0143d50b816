/*
 * Checks how an install mode and an installer path become a program with its parameters, for an
 * executable installer and for one run through msiexec. Tables of cases compare the parameters and
 * their joined text exactly, so a change in switch order or spelling fails here. The quoting rule
 * behind the joined text and the parsing of mode names have tables of their own.
 */
#include "updater/installer_command.h"

#include <gtest/gtest.h>

namespace merrowin::updater {
namespace {

using Parameters = std::vector<std::string>;

// The space in "Ann Lee" matters: the program is expected back without quotes, while the MSI path
// needs them once joined.
constexpr std::string_view EXE =
    R"(C:\Users\Ann Lee\AppData\Local\Temp\Merrowin-1.4.0-updater-Ab12Cd\Merrowin-1.4.0-installer.exe)";
constexpr std::string_view MSI =
    R"(C:\Users\Ann Lee\AppData\Local\Temp\Merrowin-1.4.0-updater-Ab12Cd\Merrowin-1.4.0-installer.msi)";
const std::string QUOTED_MSI = "\"" + std::string(MSI) + "\"";

TEST(InstallerCommand, ExecutableInstallerInEachMode) {
    struct Case {
        InstallMode mode;
        Parameters parameters;
        std::string joined;
    };
    // BasicUi adds no switch of its own, so only /UPDATE remains.
    const Case cases[] = {
        {InstallMode::Passive, {"/P", "/UPDATE"}, "/P /UPDATE"},
        {InstallMode::BasicUi, {"/UPDATE"}, "/UPDATE"},
        {InstallMode::Quiet, {"/S", "/UPDATE"}, "/S /UPDATE"},
    };
    for (const auto& c : cases) {
        auto command = executable_installer_command(EXE, c.mode);
        EXPECT_EQ(command.program, EXE);
        EXPECT_EQ(command.parameters, c.parameters);
        EXPECT_EQ(command.joined_parameters(), c.joined);
    }
}

TEST(InstallerCommand, WindowsInstallerThroughMsiexecInEachMode) {
    struct Case {
        InstallMode mode;
        std::optional<std::string_view> system_root;
        std::string program;
        std::string joined;
    };
    // With a system root msiexec is named by its full path below it; without one only the bare
    // file name is left.
    const Case cases[] = {
        {InstallMode::Passive, R"(C:\Windows)", R"(C:\Windows\System32\msiexec.exe)",
         "/i " + QUOTED_MSI + " /passive /promptrestart"},
        {InstallMode::BasicUi, R"(D:\WINNT)", R"(D:\WINNT\System32\msiexec.exe)",
         "/i " + QUOTED_MSI + " /qb+ /promptrestart"},
        {InstallMode::Quiet, std::nullopt, "msiexec.exe", "/i " + QUOTED_MSI + " /quiet /promptrestart"},
    };
    for (const auto& c : cases) {
        auto command = windows_installer_command(MSI, c.mode, c.system_root);
        EXPECT_EQ(command.program, c.program);
        // /i, the path, the mode's switch and /promptrestart: a path with a space still counts as
        // one parameter.
        EXPECT_EQ(command.parameters.size(), 4u);
        EXPECT_EQ(command.joined_parameters(), c.joined);
    }
    EXPECT_EQ(windows_installer_command(R"(C:\Temp\x.msi)", InstallMode::Passive, std::nullopt).parameters[1],
              R"(C:\Temp\x.msi)");
}

TEST(InstallerCommand, QuotesArgumentsAsTheWindowsRuntimeSplitsThem) {
    struct Case {
        std::string_view argument;
        std::string_view quoted;
    };
    // Backslashes double only before a quote, including the closing one: a\\"b c has two, which
    // become four, plus one to escape the quote. In a\\b c they stay two. An empty argument needs
    // quotes or it would vanish.
    const Case cases[] = {
        {"/passive", "/passive"},
        {R"(C:\dir\file.msi)", R"(C:\dir\file.msi)"},
        {"", R"("")"},
        {"a b", R"("a b")"},
        {"tab\there", "\"tab\there\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\with space\)", R"("C:\with space\\")"},
        {R"(a\\"b c)", R"("a\\\\\"b c")"},
        {R"(a\\b c)", R"("a\\b c")"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.argument), c.quoted) << c.argument;
}

TEST(InstallMode, ParsesTheThreeSettingValues) {
    EXPECT_EQ(parse_install_mode("passive"), InstallMode::Passive);
    EXPECT_EQ(parse_install_mode("basicUi"), InstallMode::BasicUi);
    EXPECT_EQ(parse_install_mode("quiet"), InstallMode::Quiet);
    // Matching is case-sensitive, and an unknown spelling gives no mode instead of a default.
    EXPECT_EQ(parse_install_mode("Passive"), std::nullopt);
    EXPECT_EQ(parse_install_mode("basicui"), std::nullopt);
}

}  // namespace
}  // namespace merrowin::updater
