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
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/win32_child_process.h"
#include "platform/core/folders.h"
#include "foundation/files/replace_file.h"
#include "platform/installer/launch.h"
#include "platform/installer/private_directory.h"
#include "platform/win32/message_box.h"
#include "platform/win32/shell_open.h"
#include "platform/winapi/win32_text.h"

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

// HRESULTs of other facilities than Win32 are looked up whole: their low 16 bits are no Win32 code
// (0x4002 is not "no such interface").
TEST(SystemTexts, HresultTextsComeFromTheWholeValue) {
    struct Case {
        HRESULT result;
        const char* shown;
    };
    const Case cases[] = {
        {E_NOINTERFACE, "(0x80004002)"},
        {RPC_E_CHANGED_MODE, "(0x80010106)"},
        {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "(0x80070002)"},
    };
    for (const auto& c : cases) {
        std::string text = win32::hresult_text(c.result);
        EXPECT_TRUE(text.ends_with(c.shown)) << text;
    }
    EXPECT_EQ(win32::hresult_text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)),
              win32::system_message(ERROR_FILE_NOT_FOUND) + " (0x80070002)");
    EXPECT_NE(win32::hresult_text(E_NOINTERFACE), win32::system_message(0x4002) + " (0x80004002)");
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

std::string sid_string(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "(invalid)";
    std::string narrow = win32::narrow(text);
    LocalFree(text);
    return narrow;
}

// The descriptor as the folder gets it, read from the text it is built from: Wine keeps none for a
// folder, so reading it back from the disk (above) cannot show all of it.
TEST(InstallerFolder, SecurityDescriptorGrantsOnlyOwnerSystemAndAdministratorsAndInheritsNothing) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(installer::PRIVATE_DIRECTORY_SDDL,
                                                                     SDDL_REVISION_1, &raw, nullptr));
    std::unique_ptr<void, decltype(&LocalFree)> descriptor(raw, &LocalFree);

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(raw, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing inherited from the parent folder";

    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(raw, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr) << "a null list would let everyone in";

    std::set<std::string> granted;
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        ACE_HEADER* header = nullptr;
        ASSERT_TRUE(GetAce(dacl, index, reinterpret_cast<void**>(&header)));
        ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        std::string sid = sid_string(&ace->SidStart);
        EXPECT_EQ(ace->Mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS)) << sid;
        EXPECT_EQ(header->AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)
            << sid << ": files inside too";
        granted.insert(sid);
    }
    // Owner rights, SYSTEM, the administrators.
    EXPECT_EQ(granted, (std::set<std::string>{"S-1-3-4", "S-1-5-18", "S-1-5-32-544"}));
    EXPECT_EQ(dacl->AceCount, 3);
}

std::string content_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The target held open without delete sharing, as a virus scanner or the indexer may hold it: the
// rename waits for a lock that goes soon, and gives up on one that stays, leaving the old content
// and no new file beside it.
TEST(FileReplacement, ALockedTargetIsWaitedForBrieflyThenGivenUpOn) {
    fs::path folder = fs::temp_directory_path() / "merrowin-replace";
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::path target = folder / ".window-state.json";
    std::ofstream(target, std::ios::binary) << "old";

    auto hold = [&] {
        return CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE held = hold();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Let go once the new file is being written, so the first renames meet the lock.
    fs::path temporary = target;
    temporary += "." + std::to_string(GetCurrentProcessId()) + ".tmp";
    std::thread release([held, temporary] {
        const ULONGLONG deadline = GetTickCount64() + test::WAIT_DEADLINE_MS;
        while (!fs::exists(temporary) && GetTickCount64() < deadline) Sleep(1);
        Sleep(100);
        CloseHandle(held);
    });
    auto replaced = files::replace_file(target, "new");
    release.join();
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(content_of(target), "new");

    held = hold();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto refused = files::replace_file(target, "newer");
    CloseHandle(held);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("rename")) << refused.error();
    EXPECT_EQ(content_of(target), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "no file left beside it";
    fs::remove_all(folder);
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
    const ULONGLONG deadline = GetTickCount64() + test::WAIT_DEADLINE_MS;
    while (started.empty() && GetTickCount64() < deadline) {
        std::ranges::set_difference(explorer_processes(), before, std::back_inserter(started));
        if (started.empty()) Sleep(20);
    }
    EXPECT_FALSE(started.empty()) << "a window shows the folder";
    for (DWORD id : started) {
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id)) {
            TerminateProcess(process, 0);
            EXPECT_EQ(WaitForSingleObject(process, test::WAIT_DEADLINE_MS), WAIT_OBJECT_0);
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

// Finds the box by its title, clicks `button` and waits for the answer; nothing when the box did not
// appear or did not answer in time.
std::optional<bool> answer_box(const std::wstring& title, int button, std::future<bool>& answer) {
    const ULONGLONG deadline = GetTickCount64() + test::WAIT_DEADLINE_MS;
    HWND box = nullptr;
    while ((box = FindWindowW(L"#32770", title.c_str())) == nullptr) {
        if (GetTickCount64() >= deadline) return std::nullopt;
        Sleep(20);
    }
    SendMessageW(box, TDM_CLICK_BUTTON, static_cast<WPARAM>(button), 0);
    if (answer.wait_for(std::chrono::milliseconds(test::WAIT_DEADLINE_MS)) != std::future_status::ready)
        return std::nullopt;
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
                                std::nullopt, nullptr, [&](bool first) {
                                    answered = true;
                                    promise.set_value(first);
                                });
        EXPECT_FALSE(answered) << "returns while the box is open";
        EXPECT_EQ(answer_box(win32::widen(c.title), c.click, future), std::optional(c.first_button))
            << c.title;
    }
}

}  // namespace
}  // namespace merrowin::platform
