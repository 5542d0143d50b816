// The Windows installer under Wine, with a stand-in program (tests/installer/standin.cpp) in place
// of the shell: silent install and uninstall, an update that waits for a running shell, the
// relaunch with arguments, and the question an interactive install asks when the WebView2 Runtime
// is missing (as it always is under Wine).
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const wchar_t* const IDENTIFIER = MERROWIN_APP_IDENTIFIER_W;
const std::wstring UNINSTALL_KEY =
    std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + IDENTIFIER;

// A Linux path as Wine shows it.
fs::path from_linux(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return "Z:" + path;
}
const fs::path OLD_INSTALLER = from_linux(MERROWIN_OLD_INSTALLER);
const fs::path NEW_INSTALLER = from_linux(MERROWIN_NEW_INSTALLER);

fs::path known_folder(const KNOWNFOLDERID& id) {
    wchar_t* path = nullptr;
    fs::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) folder = path;
    CoTaskMemFree(path);
    return folder;
}

const fs::path INSTALL_DIR = known_folder(FOLDERID_LocalAppData) / "Programs" / "Merrowin";
const fs::path PROGRAM = INSTALL_DIR / "merrowin-desktop.exe";
const fs::path SHORTCUT = known_folder(FOLDERID_Programs) / "Merrowin.lnk";

class Process {
public:
    Process(const fs::path& program, const std::wstring& arguments) {
        std::wstring line = L"\"" + program.wstring() + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &info)) {
            CloseHandle(info.hThread);
            handle_ = info.hProcess;
            id_ = info.dwProcessId;
        }
    }
    ~Process() {
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    [[nodiscard]] bool running() const { return WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT; }
    [[nodiscard]] DWORD id() const { return id_; }
    // The exit code, or nothing when it has not ended within two minutes.
    [[nodiscard]] std::optional<DWORD> wait() const {
        if (handle_ == nullptr || WaitForSingleObject(handle_, 120000) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(handle_, &code);
        return code;
    }

private:
    HANDLE handle_ = nullptr;
    DWORD id_ = 0;
};

std::optional<DWORD> run(const fs::path& program, const std::wstring& arguments) {
    return Process(program, arguments).wait();
}

// Polls for what another process brings about; false when it has not come within a minute.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 1200; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

std::wstring product_version(const fs::path& file) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return L"";
    std::vector<std::byte> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return L"";
    wchar_t* text = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\StringFileInfo\\040904b0\\ProductVersion",
                        reinterpret_cast<void**>(&text), &length)) {
        return L"";
    }
    return text;
}

std::optional<std::wstring> uninstall_text(const wchar_t* name) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, UNINSTALL_KEY.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    RegGetValueW(HKEY_CURRENT_USER, UNINSTALL_KEY.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(), &size);
    value.resize(wcslen(value.c_str()));
    return value;
}

std::optional<DWORD> uninstall_number(const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, UNINSTALL_KEY.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        remove_install();
        record_ = fs::temp_directory_path() /
                  ("merrowin-standin-" + std::to_string(GetCurrentProcessId()) + ".txt");
        fs::remove(record_);
        SetEnvironmentVariableW(L"MERROWIN_STANDIN_RECORD", record_.c_str());
    }
    void TearDown() override {
        remove_install();
        fs::remove(record_);
    }
    static void remove_install() {
        std::error_code ignored;
        fs::remove_all(INSTALL_DIR, ignored);
        fs::remove(SHORTCUT, ignored);
        RegDeleteTreeW(HKEY_CURRENT_USER, UNINSTALL_KEY.c_str());
    }

    // The starts the stand-in recorded: "<version> <installer kind>|<arg>|...".
    [[nodiscard]] std::vector<std::string> starts() const {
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
    EXPECT_GT(uninstall_number(L"EstimatedSize").value_or(0), 0u);

    // The user's data: the log and the window state.
    const fs::path log = known_folder(FOLDERID_LocalAppData) / IDENTIFIER / "logs" / "Merrowin.log";
    const fs::path window_state = known_folder(FOLDERID_RoamingAppData) / IDENTIFIER / ".window-state.json";
    fs::create_directories(log.parent_path());
    fs::create_directories(window_state.parent_path());
    std::ofstream(log) << "log";
    std::ofstream(window_state) << "{}";

    // The uninstaller runs from a copy of itself and ends its first process at once.
    ASSERT_EQ(run(uninstaller, L"/S"), 0u);
    EXPECT_TRUE(eventually([] { return !fs::exists(INSTALL_DIR) && !uninstall_text(L"DisplayName"); }));
    EXPECT_FALSE(fs::exists(SHORTCUT));
    EXPECT_TRUE(fs::exists(log));
    EXPECT_TRUE(fs::exists(window_state));
    fs::remove_all(log.parent_path().parent_path());
    fs::remove_all(window_state.parent_path());
    EXPECT_THAT(starts(), ::testing::IsEmpty()) << "nothing asked for the program to start";
}

TEST_F(Installer, AnUpdateWaitsForTheRunningShellThenReplacesItAndStartsTheNewOne) {
    ASSERT_EQ(run(OLD_INSTALLER, L"/S"), 0u);
    const fs::path release = record_.string() + ".release";
    fs::remove(release);
    Process shell(PROGRAM, L"--hold \"" + release.wstring() + L"\"");
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; })) << "the shell holds its instance mutex";

    Process update(NEW_INSTALLER, L"/P /UPDATE");
    // While the shell runs, the installer waits and the installed program stays as it was.
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(update.running());
    EXPECT_EQ(product_version(PROGRAM), L"0.2.0");

    std::ofstream(release) << "go";
    EXPECT_EQ(update.wait(), 0u);
    EXPECT_EQ(product_version(PROGRAM), L"0.2.1");
    EXPECT_EQ(uninstall_text(L"DisplayVersion"), L"0.2.1");
    EXPECT_TRUE(eventually([&] { return starts().size() == 2; }));
    EXPECT_THAT(starts(), ::testing::ElementsAre("0.2.0 nsis", "0.2.1 nsis"))
        << "the update starts the new program";
    EXPECT_FALSE(fs::exists(INSTALL_DIR / ".staged"));
    EXPECT_FALSE(fs::exists(INSTALL_DIR / "merrowin-desktop.exe.old"));
    fs::remove(release);
}

TEST_F(Installer, RelaunchesWithTheArgumentsAfterArgs) {
    ASSERT_EQ(run(NEW_INSTALLER, L"/S /R /ARGS a \"b c\""), 0u);
    EXPECT_TRUE(eventually([&] { return !starts().empty(); }));
    EXPECT_THAT(starts(), ::testing::ElementsAre("0.2.1 nsis|a|b c"))
        << "the installed program is the marked copy";
}

// Answers the installer's windows as a user would: the runtime question with `answer`, and the
// finished progress page with its Close button.
void answer_installer(const Process& installer, int answer, bool& asked) {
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
            if (HWND button = GetDlgItem(window, answer);
                button != nullptr && GetDlgItem(window, IDNO) != nullptr) {
                asked = true;
                SendMessageW(button, BM_CLICK, 0, 0);
            } else if (HWND close = GetDlgItem(window, IDOK);
                       close != nullptr && IsWindowEnabled(close) && fs::exists(PROGRAM)) {
                SendMessageW(close, BM_CLICK, 0, 0);
            }
        }
        std::this_thread::sleep_for(100ms);
    }
}

TEST_F(Installer, AnInteractiveInstallSaysTheRuntimeIsMissingAndLetsTheUserChoose) {
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDYES ? "go on" : "stop");
        Process installer(OLD_INSTALLER, L"");
        bool asked = false;
        std::thread user([&] { answer_installer(installer, answer, asked); });
        auto code = installer.wait();
        user.join();
        EXPECT_TRUE(asked);
        EXPECT_TRUE(code.has_value());
        EXPECT_EQ(fs::exists(PROGRAM), answer == IDYES);
    }
}

}  // namespace
