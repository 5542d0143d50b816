// TaskDialogIndirect blocks its thread until the box is closed and runs a message loop of its own,
// so each box gets a thread; the owner window is only disabled meanwhile, as for any modal box.
#include "platform/win32/message_box.h"

#include <commctrl.h>

#include <array>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "platform/win32/win32_text.h"

namespace merrowin::platform::win32 {
namespace {

bool run_task_dialog(const MessageBoxRequest& box, HWND owner) {
    std::wstring title = widen(box.title);
    std::wstring text = widen(box.text);
    std::wstring first = box.buttons ? widen(box.buttons->first) : std::wstring();
    std::wstring second = box.buttons ? widen(box.buttons->second) : std::wstring();
    std::array<TASKDIALOG_BUTTON, 2> buttons{
        {{FIRST_BUTTON_ID, first.c_str()}, {SECOND_BUTTON_ID, second.c_str()}}};

    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = owner;
    // The title bar's close button and Escape close the box, answering as the second button would.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | (owner != nullptr ? TDF_POSITION_RELATIVE_TO_WINDOW : 0);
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

void show_message_box(MessageBoxRequest box, HWND owner, std::function<void(bool first_button)> answer) {
    // The callback moves into the thread only once the thread exists, so it stays here to answer
    // when the thread cannot be made.
    auto shared_answer = std::make_shared<std::function<void(bool)>>(std::move(answer));
    try {
        // Nothing waits for the thread: a box still open when the program ends goes with it.
        std::thread([box = std::move(box), owner, shared_answer] {
            (*shared_answer)(run_task_dialog(box, owner));
        }).detach();
    } catch (const std::system_error&) {
        // No box was shown, so the user chose nothing: not the first button.
        (*shared_answer)(false);
    }
}

}  // namespace merrowin::platform::win32
