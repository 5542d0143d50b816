// The Windows installer under Wine, with a stand-in program (tests/installer/standin.cpp) in place
// of the shell: silent install and uninstall, an update that waits for a running shell, the
// relaunch with arguments, updates that land in the folder of the install they update and replace
// all files or none, and the question an interactive install asks when the WebView2 Runtime is
// missing (as it always is under Wine). Then the Windows Installer package through msiexec.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "install_state.h"

namespace {

using namespace std::chrono_literals;

using namespace merrowin::test::install;

const fs::path OLD_INSTALLER = from_linux(MERROWIN_OLD_INSTALLER);
const fs::path NEW_INSTALLER = from_linux(MERROWIN_NEW_INSTALLER);
const fs::path OLD_PACKAGE = from_linux(MERROWIN_OLD_PACKAGE);
const fs::path NEW_PACKAGE = from_linux(MERROWIN_NEW_PACKAGE);
const std::wstring UPGRADE_CODE = L"{" MERROWIN_STANDIN_UPGRADE_CODE_W L"}";

class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        remove_install();
        // The process id in the name keeps test programs that run at the same time out of each
        // other's record.
        record_ = fs::temp_directory_path() /
                  ("merrowin-standin-" + std::to_string(GetCurrentProcessId()) + ".txt");
        fs::remove(record_);
        // Must be set before a test starts anything: a child process gets its environment when it
        // is created, and later changes here don't reach it.
        SetEnvironmentVariableW(L"MERROWIN_STANDIN_RECORD", record_.c_str());
    }
    void TearDown() override {
        remove_install();
        fs::remove(record_);
    }
    // The starts the stand-in recorded: "<version> <installer kind>|<arg>|...".
    [[nodiscard]] std::vector<std::string> starts() const {
        // A record file that doesn't exist yet gives an empty list, not an error, so tests can
        // poll this before the first start.
        std::vector<std::string> lines;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path record_;
};

TEST_F(Installer, SilentInstallRegistersItselfAndItsUninstallerKeepsTheUsersData) {
    ASSERT_EQ(run(OLD_INSTALLER, L"/S"), 0u);
    EXPECT_EQ(product_version(PROGRAM), L"0.2.0");
    EXPECT_TRUE(fs::exists(INSTALL_DIR / "notices.txt"));
    EXPECT_TRUE(fs::exists(SHORTCUT));
    EXPECT_FALSE(fs::exists(INSTALL_DIR / ".staged"));
    const std::wstring uninstaller = (INSTALL_DIR / "uninstall.exe").wstring();
    EXPECT_EQ(uninstall_text(L"DisplayName"), L"Merrowin");
    EXPECT_EQ(uninstall_text(L"DisplayVersion"), L"0.2.0");
    EXPECT_EQ(uninstall_text(L"Publisher"), L"Merrowin AS");
    EXPECT_EQ(uninstall_text(L"DisplayIcon"), L"\"" + PROGRAM.wstring() + L"\",0");
    EXPECT_EQ(uninstall_text(L"UninstallString"), L"\"" + uninstaller + L"\"");
    EXPECT_EQ(uninstall_text(L"QuietUninstallString"), L"\"" + uninstaller + L"\" /S");
    // A missing value counts as 0 and so fails in the same way as a size of zero.
    EXPECT_GT(uninstall_number(L"EstimatedSize").value_or(0), 0u);

    // The user's data: the log and the window state.
    const fs::path log = known_folder(FOLDERID_LocalAppData) / IDENTIFIER / "logs" / "Merrowin.log";
    // Both files lie in folders named after the identifier, outside `INSTALL_DIR`, so removing the
    // install folder alone can't take them away.
    const fs::path window_state = known_folder(FOLDERID_RoamingAppData) / IDENTIFIER / ".window-state.json";
    fs::create_directories(log.parent_path());
    fs::create_directories(window_state.parent_path());
    std::ofstream(log) << "log";
    std::ofstream(window_state) << "{}";

    // The uninstaller runs from a copy of itself and ends its first process at once.
    ASSERT_EQ(run(uninstaller, L"/S"), 0u);
    // The exit code above is that of the first process only, so the removal itself has to be
    // polled for.
    EXPECT_TRUE(eventually([] { return !fs::exists(INSTALL_DIR) && !uninstall_text(L"DisplayName"); }));
    EXPECT_FALSE(fs::exists(SHORTCUT));
    EXPECT_TRUE(fs::exists(log));
    EXPECT_TRUE(fs::exists(window_state));
    // Goes up from the log past `logs` to the identifier's folder. `remove_install` doesn't cover
    // these folders, so the test clears them itself.
    fs::remove_all(log.parent_path().parent_path());
    fs::remove_all(window_state.parent_path());
    EXPECT_THAT(starts(), ::testing::IsEmpty()) << "nothing asked for the program to start";
}

TEST_F(Installer, AnUpdateWaitsForTheRunningShellThenReplacesItAndStartsTheNewOne) {
    ASSERT_EQ(run(OLD_INSTALLER, L"/S"), 0u);
    const fs::path release = record_.string() + ".release";
    // A release file left from an earlier run would let the shell end before the installer had to
    // wait for it.
    fs::remove(release);
    Process shell(PROGRAM, L"--hold \"" + release.wstring() + L"\"");
    // The update may only start once the shell has recorded itself; otherwise the installer could
    // find nothing to wait for.
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; })) << "the shell holds its instance mutex";

    Process update(NEW_INSTALLER, L"/P /UPDATE");
    // While the shell runs, the installer waits and the installed program stays as it was.
    std::this_thread::sleep_for(2s);
    // That something doesn't happen can't be polled for, hence the fixed pause before these two
    // checks.
    EXPECT_TRUE(update.running());
    EXPECT_EQ(product_version(PROGRAM), L"0.2.0");

    std::ofstream(release) << "go";
    EXPECT_EQ(update.wait(), 0u);
    EXPECT_EQ(product_version(PROGRAM), L"0.2.1");
    EXPECT_EQ(uninstall_text(L"DisplayVersion"), L"0.2.1");
    // The installer can end before the program it started has written its line.
    EXPECT_TRUE(eventually([&] { return starts().size() == 2; }));
    EXPECT_THAT(starts(), ::testing::ElementsAre("0.2.0 nsis", "0.2.1 nsis"))
        << "the update starts the new program";
    EXPECT_FALSE(fs::exists(INSTALL_DIR / ".staged"));
    EXPECT_FALSE(fs::exists(INSTALL_DIR / "merrowin-desktop.exe.old"));
    fs::remove(release);
}

TEST_F(Installer, RelaunchesWithTheArgumentsAfterArgs) {
    // The quotes keep `b c` one argument, so the record shows two: `a` and `b c`.
    ASSERT_EQ(run(NEW_INSTALLER, L"/S /R /ARGS a \"b c\""), 0u);
    EXPECT_TRUE(eventually([&] { return !starts().empty(); }));
    EXPECT_THAT(starts(), ::testing::ElementsAre("0.2.1 nsis|a|b c"))
        << "the installed program is the marked copy";
}

TEST_F(Installer, AnUpdateAndAReinstallGoWhereTheProgramWasInstalled) {
    const fs::path other = known_folder(FOLDERID_LocalAppData) / "Other" / "Merrowin";
    std::error_code ignored;
    fs::remove_all(other.parent_path(), ignored);
    ASSERT_EQ(run(OLD_INSTALLER, L"/S /D=" + other.wstring()), 0u);
    ASSERT_EQ(product_version(other / "merrowin-desktop.exe"), L"0.2.0");
    EXPECT_EQ(uninstall_text(L"InstallLocation"), other.wstring());

    ASSERT_EQ(run(NEW_INSTALLER, L"/S /UPDATE"), 0u);
    EXPECT_EQ(product_version(other / "merrowin-desktop.exe"), L"0.2.1");
    EXPECT_FALSE(fs::exists(INSTALL_DIR)) << "no second copy in the default folder";
    EXPECT_EQ(uninstall_text(L"DisplayVersion"), L"0.2.1");
    EXPECT_TRUE(eventually([&] { return !starts().empty(); }));
    EXPECT_THAT(starts(), ::testing::ElementsAre("0.2.1 nsis")) << "the updated copy starts";

    ASSERT_EQ(run(OLD_INSTALLER, L"/S"), 0u);
    EXPECT_EQ(product_version(other / "merrowin-desktop.exe"), L"0.2.0");
    EXPECT_FALSE(fs::exists(INSTALL_DIR));
    fs::remove_all(other.parent_path(), ignored);
}

// The installer's visible boxes whose text holds `text`.
std::vector<HWND> boxes_saying(const Process& installer, const std::wstring& text) {
    struct Search {
        DWORD process;
        const std::wstring& text;
        std::vector<HWND> found;
    } search{installer.id(), text, {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* search = reinterpret_cast<Search*>(data);
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process != search->process || !IsWindowVisible(window)) return TRUE;
            std::pair<const std::wstring*, bool> match{&search->text, false};
            EnumChildWindows(
                window,
                [](HWND child, LPARAM data) -> BOOL {
                    auto* match = reinterpret_cast<std::pair<const std::wstring*, bool>*>(data);
                    wchar_t buffer[1024];
                    int length = GetWindowTextW(child, buffer, 1024);
                    if (std::wstring(buffer, static_cast<std::size_t>(length)).find(*match->first) !=
                        std::wstring::npos)
                        match->second = true;
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&match));
            if (match.second) search->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

TEST_F(Installer, AnUpdateThatCannotReplaceEveryFileLeavesTheOldInstallWholeAndStartsIt) {
    ASSERT_EQ(run(OLD_INSTALLER, L"/S"), 0u);
    // Another program holds the notices, which come after the program in the update: the program is
    // replaced before the update finds it cannot go on.
    HANDLE held = CreateFileW((INSTALL_DIR / "notices.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    Process update(NEW_INSTALLER, L"/P /UPDATE");
    std::vector<HWND> box;
    ASSERT_TRUE(eventually([&] {
        box = boxes_saying(update, L"Merrowin could not be updated; the installed version is unchanged.");
        return !box.empty() || !update.running();
    }));
    ASSERT_FALSE(box.empty()) << "the box says the update failed";
    EXPECT_EQ(product_version(PROGRAM), L"0.2.0") << "the program is put back before the box";
    PostMessageW(box.front(), WM_COMMAND, IDOK, 0);
    EXPECT_NE(update.wait(), 0u);
    CloseHandle(held);

    EXPECT_EQ(product_version(PROGRAM), L"0.2.0");
    EXPECT_EQ(uninstall_text(L"DisplayVersion"), L"0.2.0");
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(INSTALL_DIR))
        files.push_back(entry.path().filename().string());
    EXPECT_THAT(files,
                ::testing::UnorderedElementsAre("merrowin-desktop.exe", "notices.txt", "uninstall.exe"))
        << "no staged copies, no .old files";
    EXPECT_TRUE(eventually([&] { return !starts().empty(); }));
    EXPECT_THAT(starts(), ::testing::ElementsAre("0.2.0 nsis")) << "the program that was there starts";
}

// Answers the installer's windows as a user would: the runtime question with `answer`, and the
// finished progress page with its Close button.
void answer_installer(const Process& installer, int answer, bool& asked) {
    // The callback is a plain function pointer and can't capture, so the process id and the result
    // list travel through its `LPARAM`.
    struct Search {
        DWORD process;
        std::vector<HWND> windows;
    } search{installer.id(), {}};
    while (installer.running()) {
        search.windows.clear();
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto* found = reinterpret_cast<Search*>(data);
                DWORD process = 0;
                GetWindowThreadProcessId(window, &process);
                if (process == found->process && IsWindowVisible(window)) found->windows.push_back(window);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        for (HWND window : search.windows) {
            // A window with a No button and the wanted button is the question; the progress page
            // has neither.
            if (HWND button = GetDlgItem(window, answer);
                button != nullptr && GetDlgItem(window, IDNO) != nullptr) {
                asked = true;
                SendMessageW(button, BM_CLICK, 0, 0);
            } else if (HWND close = GetDlgItem(window, IDOK);
                       close != nullptr && IsWindowEnabled(close) && fs::exists(PROGRAM)) {
                // Close is pressed only once it is enabled and the program is in place, which lets
                // the installer end and with it this loop.
                SendMessageW(close, BM_CLICK, 0, 0);
            }
        }
        std::this_thread::sleep_for(100ms);
    }
}

TEST_F(Installer, AnInteractiveInstallSaysTheRuntimeIsMissingAndLetsTheUserChoose) {
    // No comes first because both rounds share one `SetUp`: a program installed by the Yes round
    // would still be there when the No round checks that none exists.
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDYES ? "go on" : "stop");
        Process installer(OLD_INSTALLER, L"");
        bool asked = false;
        std::thread user([&] { answer_installer(installer, answer, asked); });
        auto code = installer.wait();
        // `asked` is written by the other thread, so it may be read only after the join.
        user.join();
        EXPECT_TRUE(asked);
        EXPECT_NE(code, merrowin::test::NOT_ENDED);
        EXPECT_EQ(fs::exists(PROGRAM), answer == IDYES);
    }
}

// The stand-in's Windows Installer packages; the user's data as the shell keeps it.
class InstallerPackage : public Installer {
protected:
    void SetUp() override {
        remove_msi_products(UPGRADE_CODE);
        Installer::SetUp();
    }
    void TearDown() override {
        remove_msi_products(UPGRADE_CODE);
        Installer::TearDown();
        std::error_code ignored;
        fs::remove_all(known_folder(FOLDERID_LocalAppData) / IDENTIFIER, ignored);
    }
    static std::wstring quoted(const fs::path& path) { return L"\"" + path.wstring() + L"\""; }
};

TEST_F(InstallerPackage, AQuietInstallStartsTheProgramWhenAskedAndItsUninstallKeepsTheUsersData) {
    // Wine's msiexec drops quotes doubled inside a value (LAUNCHAPPARGS="a ""b c"""), which Windows
    // keeps; arguments without quotes go through both.
    ASSERT_EQ(msiexec(L"/i " + quoted(OLD_PACKAGE) + L" /qn AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--open b\""),
              0u);
    EXPECT_EQ(product_version(PROGRAM), L"0.2.0");
    EXPECT_TRUE(fs::exists(INSTALL_DIR / "notices.txt"));
    EXPECT_TRUE(fs::exists(SHORTCUT));
    const auto products = msi_products(UPGRADE_CODE);
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(msi_product_info(products[0], INSTALLPROPERTY_INSTALLEDPRODUCTNAME), L"Merrowin");
    EXPECT_EQ(msi_product_info(products[0], INSTALLPROPERTY_VERSIONSTRING), L"0.2.0");
    EXPECT_EQ(msi_product_info(products[0], INSTALLPROPERTY_PUBLISHER), L"Merrowin AS");
    EXPECT_EQ(msi_product_info(products[0], INSTALLPROPERTY_INSTALLLOCATION), INSTALL_DIR.wstring() + L"\\");
    EXPECT_TRUE(eventually([&] { return !starts().empty(); }));
    EXPECT_THAT(starts(), ::testing::ElementsAre("0.2.0 msi|--open|b"))
        << "the installed program is marked \"msi\" and started with LAUNCHAPPARGS";

    const fs::path log = known_folder(FOLDERID_LocalAppData) / IDENTIFIER / "logs" / "Merrowin.log";
    fs::create_directories(log.parent_path());
    std::ofstream(log) << "log";
    ASSERT_EQ(msiexec(L"/x " + products[0] + L" /qn"), 0u);
    EXPECT_FALSE(fs::exists(INSTALL_DIR));
    EXPECT_FALSE(fs::exists(SHORTCUT));
    EXPECT_THAT(msi_products(UPGRADE_CODE), ::testing::IsEmpty());
    EXPECT_TRUE(fs::exists(log)) << "the user's data stays";
    EXPECT_EQ(starts().size(), 1u) << "nothing else started";
}

TEST_F(InstallerPackage, ANewerPackageReplacesTheOlderOneAndAnOlderOneIsRefused) {
    ASSERT_EQ(msiexec(L"/i " + quoted(OLD_PACKAGE) + L" /qn"), 0u);
    ASSERT_EQ(msiexec(L"/i " + quoted(NEW_PACKAGE) + L" /qn"), 0u);
    EXPECT_EQ(product_version(PROGRAM), L"0.2.1");
    auto products = msi_products(UPGRADE_CODE);
    ASSERT_EQ(products.size(), 1u) << "the older product is gone";
    EXPECT_EQ(msi_product_info(products[0], INSTALLPROPERTY_VERSIONSTRING), L"0.2.1");

    EXPECT_EQ(msiexec(L"/i " + quoted(OLD_PACKAGE) + L" /qn"), 1603u) << "no downgrade";
    EXPECT_EQ(product_version(PROGRAM), L"0.2.1");
    EXPECT_EQ(msi_products(UPGRADE_CODE), products);
    EXPECT_THAT(starts(), ::testing::IsEmpty()) << "a quiet install starts nothing unless asked";
}

TEST_F(InstallerPackage, APerMachineInstallGoesToProgramFiles) {
    const fs::path folder = known_folder(FOLDERID_ProgramFilesX64) / "Merrowin";
    ASSERT_EQ(msiexec(L"/i " + quoted(OLD_PACKAGE) + L" /qn ALLUSERS=1"), 0u);
    EXPECT_EQ(product_version(folder / "merrowin-desktop.exe"), L"0.2.0");
    EXPECT_FALSE(fs::exists(INSTALL_DIR)) << "nothing in the user's own programs folder";
    const auto products = msi_products(UPGRADE_CODE);
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(msi_product_info(products[0], INSTALLPROPERTY_INSTALLLOCATION), folder.wstring() + L"\\");
    ASSERT_EQ(msiexec(L"/x " + products[0] + L" /qn ALLUSERS=1"), 0u);
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
