// Windows form of the single-instance hand-over: a named mutex in the session's namespace, owned
// by the running instance (the system drops it with a crashed process, so a crash never blocks
// the next start), and a hidden window that takes WM_COPYDATA messages from later starts.
#include "platform/core/single_instance.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/winapi/win32_text.h"

namespace merrowin::platform {
namespace {

// A hung running instance must not hold a later start forever.
constexpr UINT HANDOVER_SEND_TIMEOUT_MS = 10'000;

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct Names {
    std::wstring mutex;
    std::wstring window_class;
    std::wstring window_title;
};

Names names_for(std::string_view identifier) {
    std::wstring base = win32::widen(identifier);
    return {
        .mutex = L"Local\\" + base + L"-sim", .window_class = base + L"-sic", .window_title = base + L"-siw"};
}

HINSTANCE this_module() {
    return GetModuleHandleW(nullptr);
}

class Win32InstanceLock final : public InstanceLock {
public:
    // Without a window the lock only holds the mutex: another instance runs and cannot be reached.
    Win32InstanceLock(UniqueHandle mutex, const Names* names) : mutex_(std::move(mutex)) {
        if (names == nullptr) return;
        window_class_ = names->window_class;
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = &Win32InstanceLock::window_procedure;
        window_class.hInstance = this_module();
        window_class.lpszClassName = window_class_.c_str();
        if (RegisterClassExW(&window_class) == 0) return;
        window_ = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT,
                                  window_class_.c_str(), names->window_title.c_str(), WS_POPUP | WS_VISIBLE,
                                  0, 0, 0, 0, nullptr, nullptr, this_module(), this);
        if (window_ == nullptr) {
            UnregisterClassW(window_class_.c_str(), this_module());
            return;
        }
        // The hand-over needs WM_COPYDATA from a later start of the same user, which runs at the
        // same integrity level. A sandboxed process of a lower level must not reach it, whatever
        // the process-wide filter says; an elevated instance is then not reached from an ordinary
        // start, which carries on as an instance of its own.
        ChangeWindowMessageFilterEx(window_, WM_COPYDATA, MSGFLT_DISALLOW, nullptr);
    }

    ~Win32InstanceLock() override {
        if (window_ == nullptr) return;
        DestroyWindow(window_);
        UnregisterClassW(window_class_.c_str(), this_module());
    }

    Win32InstanceLock(const Win32InstanceLock&) = delete;
    Win32InstanceLock& operator=(const Win32InstanceLock&) = delete;

    [[nodiscard]] bool reachable() const { return window_ != nullptr; }

    // The window belongs to the thread that claimed the instance (the main thread), whose message
    // loop delivers the hand-overs.
    void listen(std::function<void(std::string_view)> receive) override { receive_ = std::move(receive); }

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        if (message != WM_COPYDATA) return DefWindowProcW(window, message, wparam, lparam);
        auto* self = reinterpret_cast<Win32InstanceLock*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        // The message comes from any process of the session: one without its data block, or with a
        // size but no data, is not taken. Only the size is trusted, and no more than the limit is
        // passed on. A longer message still asks for the window: it is cut, not dropped.
        if (data == nullptr || (data->cbData != 0 && data->lpData == nullptr)) return FALSE;
        if (self != nullptr && self->receive_ && data->dwData == HANDOVER_MESSAGE_ID) {
            std::size_t size = std::min<std::size_t>(data->cbData, HANDOVER_MAX_SIZE);
            self->receive_(std::string_view(static_cast<const char*>(data->lpData), size));
        }
        return 1;
    }

    UniqueHandle mutex_;
    std::wstring window_class_;
    HWND window_ = nullptr;
    std::function<void(std::string_view)> receive_;
};

// The user a process runs as, or nothing when its token cannot be read.
std::unique_ptr<std::byte[]> token_user_of(HANDLE process) {
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw_token)) return nullptr;
    UniqueHandle token(raw_token);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return nullptr;
    auto user = std::make_unique<std::byte[]>(size);
    if (!GetTokenInformation(token.get(), TokenUser, user.get(), size, &size)) return nullptr;
    return user;
}

// Whether process `process_id` runs as the user this process runs as. Any process of the session
// can make a window of that class and title; only one of our own user's is an instance of ours.
bool runs_as_this_user(DWORD process_id) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process) return false;
    auto theirs = token_user_of(process.get());
    auto ours = token_user_of(GetCurrentProcess());
    if (!theirs || !ours) return false;
    return EqualSid(reinterpret_cast<TOKEN_USER*>(theirs.get())->User.Sid,
                    reinterpret_cast<TOKEN_USER*>(ours.get())->User.Sid) != FALSE;
}

// Sends `data` to the running instance's hand-over window; false when there is none, when it
// belongs to another user, or when the message did not arrive (the window did not answer TRUE
// before the timeout).
bool hand_over(const Names& names, std::string_view data) {
    HWND window = FindWindowW(names.window_class.c_str(), names.window_title.c_str());
    if (window == nullptr) return false;
    DWORD process_id = 0;
    if (GetWindowThreadProcessId(window, &process_id) == 0 || !runs_as_this_user(process_id)) return false;
    // Lets the running instance bring its main window to the front, which Windows refuses to a
    // process that is not in the foreground.
    AllowSetForegroundWindow(process_id);
    COPYDATASTRUCT message{.dwData = HANDOVER_MESSAGE_ID,
                           .cbData = static_cast<DWORD>(data.size()),
                           .lpData = const_cast<char*>(data.data())};
    DWORD_PTR answer = 0;
    LRESULT sent = SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message),
                                       SMTO_NORMAL, HANDOVER_SEND_TIMEOUT_MS, &answer);
    return sent != 0 && answer != FALSE;
}

}  // namespace

std::expected<std::variant<std::unique_ptr<InstanceLock>, HandedOver>, std::string> claim_instance(
    std::string_view identifier, std::string_view data) {
    Names names = names_for(identifier);
    UniqueHandle mutex(CreateMutexW(nullptr, TRUE, names.mutex.c_str()));
    if (!mutex)
        return std::unexpected("could not create the instance mutex: " + win32::error_text(GetLastError()));
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        auto lock = std::make_unique<Win32InstanceLock>(std::move(mutex), &names);
        if (!lock->reachable()) {
            return std::unexpected("could not create the hand-over window: " +
                                   win32::error_text(GetLastError()));
        }
        return std::unique_ptr<InstanceLock>(std::move(lock));
    }
    // Longer data is cut rather than refused: the running instance only ever focuses its window.
    if (hand_over(names, data.substr(0, HANDOVER_MAX_SIZE))) return HandedOver{};
    // The running instance has no reachable hand-over window: carry on as a full instance.
    return std::unique_ptr<InstanceLock>(std::make_unique<Win32InstanceLock>(std::move(mutex), nullptr));
}

}  // namespace merrowin::platform
