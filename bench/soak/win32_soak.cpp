// A long run of the Win32 host with the shell's rules over stand-ins of the WebView2 engine
// (tests/win32/fake_webview2*.h): real windows, real task dialogs, the real message loop. Each
// round the main window's page makes command round trips (one the permission table lets through
// to a command task, one it refuses), asks for a popup, which is made, tries a command and closes
// through the close address; the main window is closed and made again while the popup is open;
// and a box is shown and answered. After every block of rounds the program samples its handle
// count, its USER and GDI objects and its private bytes, and at the end prints each one's growth
// per 1000 rounds after the warm-up and writes the samples.
//   win32_soak.exe [ROUNDS] [BLOCK] [SAMPLES_FILE]   (under Wine: bench/soak/win32_soak.sh)
// Asio (through the shell) needs winsock2.h before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <commctrl.h>
#include <psapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/growth.h"
#include "config/config.h"
#include "fake_webview2.h"
#include "fake_webview2_engine.h"
#include "lib/navigation/navigation.h"
#include "lib/shell/app.h"
#include "lib/shell/shell_window.h"
#include "platform/win32/message_box.h"
#include "platform/win32/webview2_environment.h"
#include "platform/win32/win32_host.h"
#include "shell_on_win32.h"

namespace {

using namespace merrowin;
using namespace merrowin::platform;
using namespace merrowin::platform::win32;
using fake::make;

const std::string APP = config::web_app_url().href();
constexpr const char* BOX_TITLE = "Merrowin soak";
constexpr const wchar_t* BOX_TITLE_WIDE = L"Merrowin soak";

struct Sample {
    int round = 0;
    DWORD handles = 0;
    DWORD user_objects = 0;
    DWORD gdi_objects = 0;
    SIZE_T private_bytes = 0;
    DWORD listed_handles = 0;
    DWORD windows = 0;
    SIZE_T commit_bytes = 0;
};

// The process's entries in the system's handle list (SystemHandleInformation).
DWORD listed_handles() {
    struct Entry {
        ULONG process;
        UCHAR type;
        UCHAR flags;
        USHORT handle;
        PVOID object;
        ACCESS_MASK access;
    };
    constexpr auto SYSTEM_HANDLE_INFORMATION = static_cast<SYSTEM_INFORMATION_CLASS>(16);
    constexpr auto INFO_LENGTH_MISMATCH = static_cast<NTSTATUS>(0xC0000004L);
    std::vector<unsigned char> buffer(1 << 16);
    NTSTATUS status;
    while ((status = NtQuerySystemInformation(SYSTEM_HANDLE_INFORMATION, buffer.data(),
                                              static_cast<ULONG>(buffer.size()), nullptr)) == INFO_LENGTH_MISMATCH) {
        buffer.resize(buffer.size() * 2);
    }
    if (status != 0) return 0;
    ULONG count = 0;
    std::memcpy(&count, buffer.data(), sizeof(count));
    const auto* entries = reinterpret_cast<const Entry*>(buffer.data() + sizeof(ULONG_PTR));
    DWORD mine = 0;
    for (ULONG i = 0; i < count; ++i) mine += entries[i].process == GetCurrentProcessId();
    return mine;
}

// The process's windows: top-level ones with their children, and message-only ones.
DWORD own_windows() {
    DWORD count = 0;
    auto count_own = [](HWND window, LPARAM data) -> BOOL {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process != GetCurrentProcessId()) return TRUE;
        auto* counted = reinterpret_cast<DWORD*>(data);
        ++*counted;
        EnumChildWindows(window, [](HWND, LPARAM inner) -> BOOL { return ++*reinterpret_cast<DWORD*>(inner), TRUE; },
                         data);
        return TRUE;
    };
    EnumWindows(count_own, reinterpret_cast<LPARAM>(&count));
    for (HWND window = nullptr; (window = FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) != nullptr;) {
        count_own(window, reinterpret_cast<LPARAM>(&count));
    }
    return count;
}

Sample sample(int round) {
    Sample taken{.round = round};
    HANDLE self = GetCurrentProcess();
    GetProcessHandleCount(self, &taken.handles);
    taken.user_objects = GetGuiResources(self, GR_USEROBJECTS);
    taken.gdi_objects = GetGuiResources(self, GR_GDIOBJECTS);
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    if (GetProcessMemoryInfo(self, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters))) {
        taken.private_bytes = counters.PrivateUsage;
        taken.commit_bytes = counters.PagefileUsage;
    }
    taken.listed_handles = listed_handles();
    taken.windows = own_windows();
    return taken;
}

// The shell on the Win32 host over the WebView2 wrapper of a stand-in environment.
struct Shell {
    ComPtr<fake::Environment> engine = make<fake::Environment>();
    RecordingHost host{[engine = engine](EnvironmentCreated created) { created(webview2_environment(engine)); }};
    shell::App app{.host = host, .downloads = {}, .commands = std::span<const shell::Command>(&ECHO, 1)};

    Shell() { install_commands(host, app); }

    struct Opened {
        std::shared_ptr<Window> window;
        ComPtr<fake::Controller> controller;
        ComPtr<fake::WebView> webview;
    };
    // Gives the oldest webview asked for, with its start-up scripts in.
    Opened arrive(std::shared_ptr<Window> window) {
        auto controller = engine->deliver();
        controller->webview->finish_scripts();
        return {std::move(window), controller, controller->webview};
    }
    // Once a window has closed, the stand-ins let go of the handlers the shell removed.
    static void closed(Opened& opened) {
        opened.webview->events.forget_removed();
        opened.controller->events.forget_removed();
        opened = {};
    }
    Opened open_main() {
        auto window = host.build_window(shell::build_shell_window(app, "main", APP));
        if (!window) {
            std::fprintf(stderr, "the main window: %s\n", window.error().c_str());
            std::exit(1);
        }
        return arrive(*window);
    }
};

// Posts one web message as the page's script does.
void send(const Shell::Opened& at, const std::string& id, const std::string& command) {
    at.webview->events.raise<ICoreWebView2WebMessageReceivedEventHandler>(
        "WebMessageReceived", at.webview.Get(),
        make<fake::WebMessageArgs>(APP, request(id, command, R"({"round":1})")).Get());
}

// One round as a chain of steps on the main thread; each step waits, by polling from the loop,
// for what the one before set going.
class Rounds {
public:
    Rounds(Shell& shell, int rounds, int block, std::vector<Sample>& samples)
        : shell_(shell), rounds_(rounds), block_(block), samples_(samples) {}

    void start() {
        main_ = shell_.open_main();
        next_round();
    }

private:
    void when(std::function<bool()> ready, std::function<void()> then) {
        if (ready()) {
            shell_.host.post(std::move(then));
            return;
        }
        shell_.host.after(std::chrono::milliseconds(1), [this, ready = std::move(ready), then = std::move(then)] {
            when(ready, then);
        });
    }

    void next_round() {
        if (round_ % block_ == 0) samples_.push_back(sample(round_));
        if (round_ == rounds_) {
            main_.window->request_close();
            return;
        }
        ++round_;
        // Round trips: one through the gate to a command task (answered from its thread), one refused.
        send(main_, "k." + std::to_string(round_), "session_refresh");
        send(main_, "r." + std::to_string(round_), "nope");
        when([this] { return main_.webview->posted.size() >= 2; }, [this] { popup(); });
    }

    void popup() {
        main_.webview->posted.clear();
        auto request = make<fake::NewWindowArgs>(APP + "sign-in");
        request->features->size = std::pair<UINT32, UINT32>{320, 240};
        popup_label_ = "popup-" + std::to_string(shell::NEXT_POPUP_ID.load());
        main_.webview->events.raise<ICoreWebView2NewWindowRequestedEventHandler>(
            "NewWindowRequested", main_.webview.Get(), request.Get());
        if (shell_.engine->requests.size() != 1) fail("no webview asked for the popup");
        popup_ = shell_.arrive(shell_.host.find_window(popup_label_));
        if (!popup_.window) fail("no popup");
        send(popup_, "p." + std::to_string(round_), "session_refresh");
        // The main window is closed and made again while the popup keeps the loop going.
        main_.window->request_close();
        when([this] { return !shell_.host.find_window("main"); },
             [this] {
                 Shell::closed(main_);
                 main_ = shell_.open_main();
                 close_popup();
             });
    }

    void close_popup() {
        if (popup_.webview->posted.size() != 1) fail("the popup's command was not answered");
        auto close = make<fake::NavigationStartingArgs>(std::string(shell::SHELL_CLOSE_URL), round_);
        popup_.webview->events.raise<ICoreWebView2NavigationStartingEventHandler>(
            "NavigationStarting", popup_.webview.Get(), close.Get());
        when([this] { return !shell_.host.find_window(popup_label_); },
             [this] {
                 Shell::closed(popup_);
                 box();
             });
    }

    void box() {
        answered_ = false;
        std::thread([] {
            HWND box = nullptr;
            while ((box = FindWindowW(L"#32770", BOX_TITLE_WIDE)) == nullptr) Sleep(1);
            PostMessageW(box, TDM_CLICK_BUTTON, FIRST_BUTTON_ID, 0);
        }).detach();
        shell_.host.message_box(MessageBoxRequest{.title = BOX_TITLE,
                                                  .text = "Install the update now?",
                                                  .kind = MessageKind::Info,
                                                  .buttons = std::pair{std::string("Yes"), std::string("Later")},
                                                  .owner = "main"},
                                [this](bool first) {
                                    if (!first) fail("the box's answer");
                                    answered_ = true;
                                });
        // The box's thread is gone once its window is.
        when([this] { return answered_ && FindWindowW(L"#32770", BOX_TITLE_WIDE) == nullptr; },
             [this] { next_round(); });
    }

    [[noreturn]] void fail(const char* what) {
        std::fprintf(stderr, "round %d: %s\n", round_, what);
        std::exit(1);
    }

    Shell& shell_;
    int rounds_;
    int block_;
    std::vector<Sample>& samples_;
    int round_ = 0;
    Shell::Opened main_;
    Shell::Opened popup_;
    std::string popup_label_;
    bool answered_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;
    int block = argc > 2 ? std::atoi(argv[2]) : 100;
    std::string samples_file = argc > 3 ? argv[3] : "win32-soak.tsv";
    if (block < 1 || rounds < 2 * block) {
        std::fprintf(stderr, "usage: win32_soak [ROUNDS >= 2 * BLOCK] [BLOCK] [SAMPLES_FILE]\n");
        return 2;
    }
    int warm_up = std::max(block, rounds / 5 / block * block);
    std::vector<Sample> samples;
    DWORD started = GetTickCount();
    {
        Shell shell;
        Rounds soak(shell, rounds, block, samples);
        auto ran = shell.host.run([&]() -> std::expected<void, std::string> {
            soak.start();
            return {};
        });
        if (!ran) {
            std::fprintf(stderr, "%s\n", ran.error().c_str());
            return 1;
        }
    }
    double seconds = (GetTickCount() - started) / 1000.0;

    std::ofstream out(samples_file);
    out << "# round\thandles\tuser_objects\tgdi_objects\tprivate_kib\tlisted_handles\twindows\tcommit_kib\n";
    for (const auto& s : samples) {
        out << s.round << '\t' << s.handles << '\t' << s.user_objects << '\t' << s.gdi_objects << '\t'
            << s.private_bytes / 1024 << '\t' << s.listed_handles << '\t' << s.windows << '\t' << s.commit_bytes / 1024
            << '\n';
    }
    auto from = static_cast<std::size_t>(
        std::find_if(samples.begin(), samples.end(), [&](const Sample& s) { return s.round >= warm_up; }) -
        samples.begin());
    std::printf("rounds: %d in %.0f s (%.2f ms per round), samples every %d rounds, warm-up %d rounds\n", rounds,
                seconds, 1000 * seconds / rounds, block, warm_up);
    auto report = [&](const char* name, const char* unit, double scale, auto value) {
        bench::print_trend(samples, from, name, unit, scale, 2, value);
    };
    report("handles", "", 1, [](const Sample& s) { return s.handles; });
    report("USER objects", "", 1, [](const Sample& s) { return s.user_objects; });
    report("GDI objects", "", 1, [](const Sample& s) { return s.gdi_objects; });
    report("private bytes", "MiB", 1024.0 * 1024, [](const Sample& s) { return s.private_bytes; });
    report("listed handles", "", 1, [](const Sample& s) { return s.listed_handles; });
    report("windows", "", 1, [](const Sample& s) { return s.windows; });
    report("commit charge", "MiB", 1024.0 * 1024, [](const Sample& s) { return s.commit_bytes; });
    std::printf("samples: %s\n", samples_file.c_str());
    return 0;
}
