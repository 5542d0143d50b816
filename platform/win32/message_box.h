// Message boxes for the Win32 host: a task dialog on a thread of its own, so that showing one never
// blocks the caller. Programs that use it carry the common-controls v6 manifest
// (merrowin_win32_program), since the task dialog exists only in that version.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "platform/core/host.h"

namespace merrowin::platform::win32 {

// The id of the first and the second custom button, as TDM_CLICK_BUTTON knows them.
inline constexpr int FIRST_BUTTON_ID = 100;
inline constexpr int SECOND_BUTTON_ID = 101;

// The box's window while it is on screen, null before and after; written by the box's thread and
// read by its owner's, which brings the box forward when the owner is activated or clicked.
using BoxWindow = std::shared_ptr<std::atomic<HWND>>;

// Shows `box` and returns at once. The box has no owner window: a window of another thread as its
// owner would join the two threads' input, so a busy main thread would freeze the box. The caller
// makes the box modal itself (the host disables the window the box belongs to) and passes that
// window's frame in `over`, which the box is centred over; without it the system places the box.
// `shown`, when given, holds the box's window while it is on screen. `answer` runs once, on the
// box's own thread, when the box is closed: true when the first button (or OK) was chosen; closing
// the box otherwise, or a box that could not be shown, is false. When no thread can be made for
// the box, `answer` runs at once on the caller's thread with false.
void show_message_box(MessageBoxRequest box, std::optional<RECT> over, BoxWindow shown,
                      std::function<void(bool first_button)> answer);

// Shows `box` on the calling thread, which waits in the box's own message loop until it is closed:
// for a program that has nothing else to do meanwhile. True when the first button (or OK) was
// chosen.
bool run_message_box(const MessageBoxRequest& box);

}  // namespace merrowin::platform::win32
