// The real merrowin-desktop.exe under Wine, where no WebView2 Runtime exists: the start-up failure
// reaches the user as a box (one that offers to install the runtime, runtime_setup_test.cpp takes
// it up on that), the process keeps serving its windows while the box is up (a later start hands
// over), and it ends non-zero once the box is answered.
#include <windows.h>

#include <commctrl.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/win32_child_process.h"
#include "config/config.h"
#include "platform/core/single_instance.h"
#include "platform/win32/message_box.h"
#include "platform/winapi/win32_text.h"

namespace merrowin {
namespace {

using platform::win32::narrow;
using platform::win32::widen;

std::filesystem::path program() {
    return test::program_folder() / ".." / ".." / "bin" / "merrowin-desktop.exe";
}

std::filesystem::path local_app_data() {
    wchar_t* raw = nullptr;
    SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &raw);
    std::filesystem::path path(raw);
    CoTaskMemFree(raw);
    return path;
}

// The program started with its standard error going to `error_file`.
struct Started {
    PROCESS_INFORMATION info{};
    bool ok = false;
};
Started start_program(const std::filesystem::path& error_file,
                      const std::filesystem::path& program = merrowin::program()) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE error = CreateFileW(error_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = error;
    std::wstring command_line = L"\"" + program.wstring() + L"\"";
    Started started;
    started.ok = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                nullptr, &startup, &started.info) != FALSE;
    CloseHandle(error);
    return started;
}

BOOL CALLBACK collect_text(HWND child, LPARAM text) {
    wchar_t buffer[2048];
    int length = GetWindowTextW(child, buffer, 2048);
    *reinterpret_cast<std::wstring*>(text) += std::wstring(buffer, static_cast<std::size_t>(length)) + L"\n";
    return TRUE;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Program, WithoutTheWebView2RuntimeABoxOffersItAndDecliningEndsNonZero) {
    ASSERT_TRUE(std::filesystem::exists(program().parent_path() / "WebView2Loader.dll"));
    auto error_file = std::filesystem::temp_directory_path() / "merrowin-program-test.err";
    // Wine's desktop process ends a while after its last program; the next program to need it
    // starts it again and hands it its standard handles. Started by this test first, it can never
    // hold the program's error file open.
    ASSERT_NE(GetDesktopWindow(), nullptr);
    auto first = start_program(error_file);
    ASSERT_TRUE(first.ok);

    // The box, or the end of a process that never showed one.
    HWND box = nullptr;
    // Shown, so filled in: the box is found by its title from its creation on.
    while (((box = FindWindowW(L"#32770", widen(config::PRODUCT_NAME).c_str())) == nullptr ||
            !IsWindowVisible(box)) &&
           WaitForSingleObject(first.info.hProcess, 50) == WAIT_TIMEOUT) {
    }
    ASSERT_NE(box, nullptr) << "no box; standard error: " << read_file(error_file);
    std::wstring text;
    EnumChildWindows(box, &collect_text, reinterpret_cast<LPARAM>(&text));
    EXPECT_NE(text.find(L"WebView2 Runtime"), std::wstring::npos) << narrow(text);
    EXPECT_NE(text.find(L"developer.microsoft.com/microsoft-edge/webview2"), std::wstring::npos)
        << narrow(text);
    EXPECT_NE(GetDlgItem(box, platform::win32::FIRST_BUTTON_ID), nullptr) << "no install button";

    // While the box is up, a second start hands over and ends with 0...
    test::Child second(program(), L"app://open?x=1");
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(), 0u);
    // ...and the hand-over window answers (a send that nobody served would never return).
    std::wstring base = widen(config::APP_IDENTIFIER);
    HWND handover = FindWindowW((base + L"-sic").c_str(), (base + L"-siw").c_str());
    ASSERT_NE(handover, nullptr);
    std::string data = "Z:\\|merrowin-desktop.exe";
    COPYDATASTRUCT message{platform::HANDOVER_MESSAGE_ID, static_cast<DWORD>(data.size()), data.data()};
    EXPECT_EQ(SendMessageW(handover, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message)), 1);

    PostMessageW(box, TDM_CLICK_BUTTON, platform::win32::SECOND_BUTTON_ID, 0);
    WaitForSingleObject(first.info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(first.info.hProcess, &code);
    CloseHandle(first.info.hThread);
    CloseHandle(first.info.hProcess);
    EXPECT_NE(code, 0u);
    EXPECT_EQ(FindWindowW((base + L"-sic").c_str(), (base + L"-siw").c_str()), nullptr)
        << "nothing left running";

    auto error = read_file(error_file);
    EXPECT_NE(
        error.find("Failed to setup app: the WebView2 Runtime is missing or could not start (HRESULT 0x"),
        std::string::npos)
        << error;
    auto log_folder = local_app_data() / widen(config::APP_IDENTIFIER) / L"logs";
    EXPECT_TRUE(std::filesystem::exists(log_folder / "Merrowin.log")) << log_folder.string();
    std::filesystem::remove(error_file);
}

// The box a start shows, its text, the program's standard error and its exit code once the box
// is answered with `button`; nullopt when no box came.
struct Ending {
    std::wstring box_text;
    std::string error;
    DWORD exit_code = 0;
};
std::optional<Ending> run_to_the_box(const std::filesystem::path& program, int button) {
    auto error_file = std::filesystem::temp_directory_path() / "merrowin-program-test.err";
    auto started = start_program(error_file, program);
    if (!started.ok) return std::nullopt;
    const ULONGLONG deadline = GetTickCount64() + test::WAIT_DEADLINE_MS;
    HWND box = nullptr;
    // Shown, so filled in: the box is found by its title from its creation on.
    while (((box = FindWindowW(L"#32770", widen(config::PRODUCT_NAME).c_str())) == nullptr ||
            !IsWindowVisible(box)) &&
           WaitForSingleObject(started.info.hProcess, 50) == WAIT_TIMEOUT && GetTickCount64() < deadline) {
    }
    std::optional<Ending> ending;
    if (box != nullptr) {
        ending.emplace();
        EnumChildWindows(box, &collect_text, reinterpret_cast<LPARAM>(&ending->box_text));
        PostMessageW(box, TDM_CLICK_BUTTON, button, 0);
    }
    if (WaitForSingleObject(started.info.hProcess, test::WAIT_DEADLINE_MS) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the program did not end once its box was answered";
        TerminateProcess(started.info.hProcess, test::NOT_ENDED);
        WaitForSingleObject(started.info.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(started.info.hProcess, &code);
    CloseHandle(started.info.hThread);
    CloseHandle(started.info.hProcess);
    if (ending) {
        ending->error = read_file(error_file);
        ending->exit_code = code;
    }
    std::filesystem::remove(error_file);
    return ending;
}

void expect_contains(const std::wstring& text, const std::vector<std::wstring>& parts) {
    for (const auto& part : parts)
        EXPECT_NE(text.find(part), std::wstring::npos) << narrow(part) << " in\n" << narrow(text);
}

// A copy of the program alone in a folder, without WebView2Loader.dll beside it: installing the
// runtime would not help, so it is not offered.
TEST(Program, WithoutItsLoaderABoxSaysSoAndTheProgramEndsNonZero) {
    ASSERT_NE(GetDesktopWindow(), nullptr);
    auto alone = test::program_folder() / "program-without-loader";
    std::filesystem::remove_all(alone);
    std::filesystem::create_directories(alone);
    std::filesystem::copy_file(program(), alone / "merrowin-desktop.exe");
    auto ending = run_to_the_box(alone / "merrowin-desktop.exe", IDOK);
    std::filesystem::remove_all(alone);
    ASSERT_TRUE(ending) << "no box";
    expect_contains(ending->box_text,
                    {L"WebView2 Runtime", L"developer.microsoft.com/microsoft-edge/webview2",
                     L"the WebView2 loader (WebView2Loader.dll beside the program) could not be loaded: "});
    EXPECT_NE(
        ending->error.find("Failed to setup app: the WebView2 loader (WebView2Loader.dll beside the program) "
                           "could not be loaded: "),
        std::string::npos)
        << ending->error;
    EXPECT_NE(ending->exit_code, 0u);
    EXPECT_NE(ending->exit_code, test::NOT_ENDED);
}

// Failures before the engine is even asked for: each ends the start with its line on standard
// error and a box that gives the same text (the log's path only once the log exists), and the
// program ends non-zero once the box is answered.
TEST(Program, AStartThatFailsEarlierSaysSoInABox) {
    ASSERT_NE(GetDesktopWindow(), nullptr);
    const std::wstring identifier = widen(config::APP_IDENTIFIER);
    const auto log_file = local_app_data() / identifier / L"logs" / L"Merrowin.log";
    struct Case {
        const char* name;
        // Puts the cause in place; the returned function takes it away again.
        std::function<std::function<void()>()> arrange;
        std::string failure;
    };
    const Case cases[] = {
        {"the instance's name is taken by another kind of object",
         [&] {
             HANDLE event = CreateEventW(nullptr, TRUE, FALSE, (L"Local\\" + identifier + L"-sim").c_str());
             return std::function<void()>([event] { CloseHandle(event); });
         },
         "error while running Merrowin: could not create the instance mutex: "},
        {"a folder stands where the log file goes",
         [&] {
             std::filesystem::remove(log_file);
             std::filesystem::create_directories(log_file);
             return std::function<void()>([&] { std::filesystem::remove(log_file); });
         },
         "error while running Merrowin: could not open the log: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto undo = c.arrange();
        auto ending = run_to_the_box(program(), IDOK);
        undo();
        ASSERT_TRUE(ending) << "no box";
        expect_contains(ending->box_text, {L"Merrowin could not start.", widen(c.failure)});
        EXPECT_EQ(ending->box_text.find(L"The log:"), std::wstring::npos) << "no log yet";
        EXPECT_NE(ending->error.find(c.failure), std::string::npos) << ending->error;
        EXPECT_NE(ending->exit_code, 0u);
        EXPECT_NE(ending->exit_code, test::NOT_ENDED);
    }
}

// Run by CTest once per language, with LC_ALL (from which Wine takes a process's one UI language;
// a child takes its parent's, whatever the environment block it is given says) and
// MERROWIN_EXPECTED_LANGUAGE naming the tag it gives.
TEST(ProgramLanguageByLocale, TheBoxSpeaksTheUsersLanguage) {
    const char* expected = std::getenv("MERROWIN_EXPECTED_LANGUAGE");
    if (expected == nullptr) GTEST_SKIP() << "run by CTest with LC_ALL and MERROWIN_EXPECTED_LANGUAGE";
    ASSERT_NE(GetDesktopWindow(), nullptr);
    auto ending = run_to_the_box(program(), platform::win32::SECOND_BUTTON_ID);
    ASSERT_TRUE(ending) << "no box";
    if (std::string_view(expected).starts_with("nb")) {
        expect_contains(
            ending->box_text,
            {L"Merrowin kan ikke starte fordi Microsoft Edge WebView2 Runtime ikke er installert p\u00E5 denne "
             L"datamaskinen.",
             L"Vil du installere den n\u00E5? Merrowin laster den ned fra Microsoft, installerer den for deg og "
             L"starter s\u00E5 p\u00E5 nytt av seg selv; det kan ta noen minutter. Du kan ogs\u00E5 "
             L"installere den selv fra "
             L"https://developer.microsoft.com/microsoft-edge/webview2/.",
             L"Feil: the WebView2 Runtime is missing or could not start (HRESULT 0x", L"Installer n\u00E5",
             L"Lukk"});
    } else {
        expect_contains(
            ending->box_text,
            {L"Merrowin cannot start because the Microsoft Edge WebView2 Runtime is not installed on this "
             L"computer.",
             L"Install it now? Merrowin downloads it from Microsoft, installs it for you and then starts again "
             L"by itself; this can take a few minutes. You can also install it yourself from "
             L"https://developer.microsoft.com/microsoft-edge/webview2/.",
             L"Error: the WebView2 Runtime is missing or could not start (HRESULT 0x", L"Install now",
             L"Close"});
    }
    EXPECT_NE(ending->exit_code, 0u);
}

}  // namespace
}  // namespace merrowin
