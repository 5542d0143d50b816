// The Windows services of the host under Wine: known folders, opening a URL through its scheme's
// registered handler, revealing a file, the installer launch, the installer's private folder and
// message boxes answered from the test.
#include <windows.h>

#include <aclapi.h>
#include <commctrl.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/core/folders.h"
#include "platform/installer/launch.h"
#include "platform/installer/private_directory.h"
#include "platform/win32/message_box.h"
#include "platform/win32/shell_open.h"
#include "platform/win32/win32_text.h"

namespace merrowin::platform {
namespace {

namespace fs = std::filesystem;

std::filesystem::path record_helper() {
    return test::program_folder() / "win32_record_helper.exe";
}

// A fresh file path that record_helper writes its command line to.
fs::path record_file(std::string_view name) {
    fs::path path = fs::temp_directory_path() / ("merrowin-record-" + std::string(name) + ".txt");
    fs::remove(path);
    SetEnvironmentVariableW(L"MERROWIN_RECORD_FILE", path.c_str());
    return path;
}

TEST(KnownFolders, LocalAndRoamingApplicationData) {
    auto local = local_data_dir().value();
    auto roaming = roaming_data_dir().value();
    EXPECT_TRUE(local.is_absolute()) << local;
    EXPECT_TRUE(roaming.is_absolute()) << roaming;
    EXPECT_TRUE(fs::is_directory(local)) << local;
    EXPECT_TRUE(fs::is_directory(roaming)) << roaming;
    EXPECT_EQ(local.filename(), "Local");
    EXPECT_EQ(roaming.filename(), "Roaming");
    EXPECT_EQ(local.parent_path(), roaming.parent_path()) << "both below the profile's AppData";
}

TEST(InstallerLaunch, ProgramGetsItsQuotedParameters) {
    auto record = record_file("installer");
    const std::string parameters = R"(/S "/D=C:\Program Files\Merrowin" --note="x y")";
    ASSERT_TRUE(installer::start_installer(record_helper(), parameters));
    std::string command_line = test::wait_for_file(record);
    EXPECT_TRUE(command_line.ends_with(" " + parameters)) << command_line;
}

TEST(InstallerLaunch, MissingProgramFailsWithTheSystemsText) {
    auto started = installer::start_installer(test::program_folder() / "no-such-installer.exe", "");
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().ends_with("(os error 2)")) << started.error();
}

// The SIDs that the folder's access list names.
std::vector<std::string> access_list_sids(const fs::path& folder, std::string& owner) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    PSID owner_sid = nullptr;
    std::vector<std::string> sids;
    if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &owner_sid, nullptr,
                              &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return sids;
    }
    auto sid_text = [](PSID sid) {
        LPWSTR text = nullptr;
        ConvertSidToStringSidW(sid, &text);
        std::string narrow = win32::narrow(text);
        LocalFree(text);
        return narrow;
    };
    owner = sid_text(owner_sid);
    for (DWORD index = 0; dacl != nullptr && index < dacl->AceCount; ++index) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (GetAce(dacl, index, reinterpret_cast<void**>(&ace))) sids.push_back(sid_text(&ace->SidStart));
    }
    LocalFree(descriptor);
    return sids;
}

TEST(InstallerFolder, EachIsNewAndPrivate) {
    auto first = installer::create_private_temp_directory("merrowin-test-");
    auto second = installer::create_private_temp_directory("merrowin-test-");
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(*first, *second);
    for (const auto& folder : {*first, *second}) {
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(folder.parent_path(), (fs::temp_directory_path() / "name").parent_path());
        EXPECT_TRUE(win32::narrow(folder.filename().wstring()).starts_with("merrowin-test-"));

        // Only the owner, SYSTEM and the administrators; a folder made with default security also
        // lets everyone read it. (Wine keeps no descriptor of its own for a folder: it shows the
        // Unix permissions it made from ours, without the protected flag Windows keeps.)
        std::string owner;
        auto sids = access_list_sids(folder, owner);
        EXPECT_NE(std::ranges::find(sids, owner), sids.end()) << "the owner has access";
        for (const auto& sid : sids) {
            EXPECT_TRUE(sid == owner || sid == "S-1-5-18" || sid == "S-1-5-32-544") << sid;
        }
        fs::remove(folder);
    }
}

// A URL scheme whose handler is the record helper. Registered in the classes root: Windows merges the
// user's classes into it, Wine 8's ShellExecute reads only the machine's.
class UrlScheme : public testing::Test {
protected:
    static constexpr wchar_t KEY[] = L"merrowin-test";

    void SetUp() override {
        std::wstring command = L"\"" + record_helper().wstring() + L"\" \"%1\"";
        ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, KEY, L"URL Protocol", REG_SZ, L"", sizeof(wchar_t)),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, (std::wstring(KEY) + L"\\shell\\open\\command").c_str(),
                                  nullptr, REG_SZ, command.c_str(),
                                  static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CLASSES_ROOT, KEY); }
};

TEST_F(UrlScheme, UrlGoesToTheHandlerOfItsScheme) {
    auto record = record_file("url");
    const std::string url = "merrowin-test://open?x=1&y=2";
    auto opened = win32::open_url(url);
    ASSERT_TRUE(opened) << opened.error();
    std::string command_line = test::wait_for_file(record);
    EXPECT_NE(command_line.find(url), std::string::npos) << command_line;
}

TEST(OpenUrl, SchemeWithoutAHandlerFails) {
    auto opened = win32::open_url("merrowin-no-handler-here:abc");
    EXPECT_FALSE(opened);
}

// The ids of the running explorer processes.
std::set<DWORD> explorer_processes() {
    std::set<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, L"explorer.exe") == 0) found.insert(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return found;
}

// A relative path is made absolute first: the item list needs a whole path. Wine shows the folder
// in a new explorer process, which keeps the test's standard error (and so CTest's pipe) open: the
// test ends it.
TEST(RevealFile, ExistingFileIsShownInItsFolder) {
    fs::path folder = fs::temp_directory_path() / "merrowin-reveal";
    fs::create_directories(folder);
    std::ofstream(folder / "Faktura 2026-001.pdf") << "%PDF";
    auto before = explorer_processes();
    auto previous = fs::current_path();
    fs::current_path(folder);
    auto revealed = win32::reveal_file("Faktura 2026-001.pdf");
    fs::current_path(previous);
    EXPECT_TRUE(revealed) << revealed.error();

    std::vector<DWORD> started;
    for (int attempt = 0; attempt < 500 && started.empty(); ++attempt) {
        std::ranges::set_difference(explorer_processes(), before, std::back_inserter(started));
        if (started.empty()) Sleep(20);
    }
    EXPECT_FALSE(started.empty()) << "a window shows the folder";
    for (DWORD id : started) {
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id)) {
            TerminateProcess(process, 0);
            WaitForSingleObject(process, INFINITE);
            CloseHandle(process);
        }
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

TEST(RevealFile, MissingFileFails) {
    auto revealed = win32::reveal_file(fs::temp_directory_path() / "merrowin-no-such-file.txt");
    EXPECT_FALSE(revealed);
}

// Finds the box by its title, clicks `button` and waits for the answer.
bool answer_box(const std::wstring& title, int button, std::future<bool>& answer) {
    HWND box = nullptr;
    while ((box = FindWindowW(L"#32770", title.c_str())) == nullptr) Sleep(20);
    SendMessageW(box, TDM_CLICK_BUTTON, static_cast<WPARAM>(button), 0);
    return answer.get();
}

TEST(MessageBoxes, ShowingNeverBlocksAndTheClickedButtonIsTheAnswer) {
    struct Case {
        const char* title;
        std::optional<std::pair<std::string, std::string>> buttons;
        MessageKind kind;
        int click;
        bool first_button;
    };
    const Case cases[] = {
        {"Merrowin test: install", std::pair<std::string, std::string>{"Installer", "Senere"},
         MessageKind::Info, win32::FIRST_BUTTON_ID, true},
        {"Merrowin test: later", std::pair<std::string, std::string>{"Install", "Later"}, MessageKind::Info,
         win32::SECOND_BUTTON_ID, false},
        {"Merrowin test: closed", std::pair<std::string, std::string>{"Install", "Later"}, MessageKind::Info,
         IDCANCEL, false},
        {"Merrowin test: failure", std::nullopt, MessageKind::Error, IDOK, true},
    };
    for (const auto& c : cases) {
        std::promise<bool> promise;
        auto future = promise.get_future();
        std::atomic<bool> answered = false;
        win32::show_message_box({.title = c.title,
                                 .text = "Body text \u00E6\u00F8\u00E5",
                                 .kind = c.kind,
                                 .buttons = c.buttons,
                                 .owner = std::nullopt},
                                nullptr, [&](bool first) {
                                    answered = true;
                                    promise.set_value(first);
                                });
        EXPECT_FALSE(answered) << "returns while the box is open";
        EXPECT_EQ(answer_box(win32::widen(c.title), c.click, future), c.first_button) << c.title;
    }
}

}  // namespace
}  // namespace merrowin::platform
