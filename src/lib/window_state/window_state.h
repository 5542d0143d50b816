// The window-state facility: the main window comes back with the size, position and state the
// user left it in. It reads its file once at start, restores the main window when it is built,
// follows its moves, resizes and close request, and writes the file when the shell ends (at the
// end of the loop, or when the session ends under it).
// Every failure is dropped without a message and never stops the shell. Main thread only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>

#include "lib/window_state/window_state_file.h"
#include "platform/core/host.h"

namespace merrowin::shell {

// A state file holds a few hundred bytes; anything past this is not one.
inline constexpr std::size_t MAX_WINDOW_STATE_FILE_SIZE = 1 << 20;

class WindowState {
public:
    // Reads `file`; a file that is missing, unreadable, not a regular file (a link, a FIFO, a
    // device), larger than the cap or does not parse gives an empty cache.
    explicit WindowState(std::filesystem::path file);

    // Whether a window takes part: only the main window does, popups never.
    [[nodiscard]] static bool tracks(std::string_view label);

    // Right after a window is built: applies its saved state (or records the state it was built
    // with), shows and focuses it, and starts following its events.
    void window_ready(platform::Window& window);

    // When the event loop has ended: updates the records of windows that still exist and writes
    // the whole cache, unless one of those windows could not be read.
    void save(platform::Host& host);

    [[nodiscard]] WindowStates cache() const;

private:
    // Restores a tracked window; false when a step failed before its record was stored.
    void restore(platform::Window& window);
    void on_event(platform::Window& window, const platform::WindowEvent& event);
    // Updates the label's record from the window as a close request does; false when a query failed.
    bool update_from(platform::Window& window);
    // Writes the whole cache to the file, creating its folder.
    void write() const;

    std::filesystem::path file_;
    mutable std::mutex cache_lock_;
    WindowStates cache_;
    // The restoring lock: held while a saved state is applied, so the moves and resizes that
    // causes are not recorded. Only the main thread takes it, and it may be asked while held.
    bool restoring_ = false;
};

}  // namespace merrowin::shell
