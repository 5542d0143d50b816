// TaskDialogIndirect blocks its thread until the box is closed and runs a message loop of its own,
// so each box gets a thread. The box is never owned by a window of another thread: Windows joins
// the input of an owner's and an owned window's threads, and the dialog disables its owner with a
// message sent across threads, so a busy owner thread would leave the box frozen or not shown.
#include "platform/win32/message_box.h"

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "platform/winapi/win32_text.h"

namespace merrowin::platform::win32 {
namespace {

// Centres the box over `over`, kept inside the work area of the monitor that rectangle is on.
void centre_over(HWND box, const RECT& over) {
    RECT own{};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (!GetWindowRect(box, &own) ||
        !GetMonitorInfoW(MonitorFromRect(&over, MONITOR_DEFAULTTONEAREST), &monitor)) {
        return;
    }
    const LONG width = own.right - own.left;
    const LONG height = own.bottom - own.top;
    const RECT& area = monitor.rcWork;
    LONG x = over.left + (over.right - over.left - width) / 2;
    LONG y = over.top + (over.bottom - over.top - height) / 2;
    x = std::max(area.left, std::min(x, area.right - width));
    y = std::max(area.top, std::min(y, area.bottom - height));
    SetWindowPos(box, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

struct BoxPlacement {
    std::optional<RECT> over;
    BoxWindow shown;
};

HRESULT CALLBACK on_notification(HWND box, UINT notification, WPARAM, LPARAM, LONG_PTR data) {
    const auto& placement = *reinterpret_cast<const BoxPlacement*>(data);
    switch (notification) {
        // Constructed, not yet shown: the box appears where it belongs.
        case TDN_DIALOG_CONSTRUCTED:
            if (placement.over) centre_over(box, *placement.over);
            break;
        case TDN_CREATED:
            if (placement.shown) placement.shown->store(box);
            break;
        case TDN_DESTROYED:
            if (placement.shown) placement.shown->store(nullptr);
            break;
        default: break;
    }
    return S_OK;
}

bool run_task_dialog(const MessageBoxRequest& box, const BoxPlacement& placement) {
    std::wstring title = widen(box.title);
    std::wstring text = widen(box.text);
    std::wstring first = box.buttons ? widen(box.buttons->first) : std::wstring();
    std::wstring second = box.buttons ? widen(box.buttons->second) : std::wstring();
    std::array<TASKDIALOG_BUTTON, 2> buttons{
        {{FIRST_BUTTON_ID, first.c_str()}, {SECOND_BUTTON_ID, second.c_str()}}};

    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    // The title bar's close button and Escape close the box, answering as the second button would.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    config.pfCallback = &on_notification;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&placement);
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = box.kind == MessageKind::Error ? TD_ERROR_ICON : TD_INFORMATION_ICON;
    config.pszContent = text.c_str();
    if (box.buttons) {
        config.cButtons = static_cast<UINT>(buttons.size());
        config.pButtons = buttons.data();
        config.nDefaultButton = FIRST_BUTTON_ID;
    } else {
        config.dwCommonButtons = TDCBF_OK_BUTTON;
    }
    int chosen = 0;
    if (FAILED(TaskDialogIndirect(&config, &chosen, nullptr, nullptr))) return false;
    return box.buttons ? chosen == FIRST_BUTTON_ID : chosen == IDOK;
}

}  // namespace

bool run_message_box(const MessageBoxRequest& box) {
    return run_task_dialog(box, BoxPlacement{});
}

void show_message_box(MessageBoxRequest box, std::optional<RECT> over, BoxWindow shown,
                      std::function<void(bool first_button)> answer) {
    // The callback moves into the thread only once the thread exists, so it stays here to answer
    // when the thread cannot be made.
    auto shared_answer = std::make_shared<std::function<void(bool)>>(std::move(answer));
    try {
        // Nothing waits for the thread: a box still open when the program ends goes with it.
        std::thread([box = std::move(box), placement = BoxPlacement{over, std::move(shown)}, shared_answer] {
            bool first_button = run_task_dialog(box, placement);
            // Also when the dialog failed before it could say it was gone.
            if (placement.shown) placement.shown->store(nullptr);
            (*shared_answer)(first_button);
        }).detach();
    } catch (const std::system_error&) {
        // No box was shown, so the user chose nothing: not the first button.
        (*shared_answer)(false);
    }
}

}  // namespace merrowin::platform::win32
