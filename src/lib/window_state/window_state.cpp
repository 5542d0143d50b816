#include "lib/window_state/window_state.h"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "config/config.h"
#include "foundation/files/regular_file.h"
#include "foundation/files/replace_file.h"

namespace merrowin::shell {
namespace {

using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::Window;

// At or right of the left edge and left of the right edge, at or below the top edge and above the
// bottom edge.
bool inside(std::int64_t x, std::int64_t y, const Monitor& monitor) {
    // The sums are made in 64 bits so that a position near the 32-bit limit plus a width cannot
    // wrap. With monitors at x 0 and x 1920, both 1920 wide, x = 1920 belongs to the second alone.
    std::int64_t left = monitor.position.x, top = monitor.position.y;
    return x >= left && x < left + monitor.size.width && y >= top && y < top + monitor.size.height;
}

// Whether a corner of the saved rectangle lies on one of the monitors.
bool on_a_monitor(const WindowRecord& record, const std::vector<Monitor>& monitors) {
    // With one 1920x1080 monitor at 0,0, a record at 1800,100 sized 800x600 counts through its
    // left corners. One at 2500,100, left over from a second monitor, does not.
    std::int64_t left = record.x, top = record.y;
    std::int64_t right = left + record.width, bottom = top + record.height;
    for (const auto& monitor : monitors) {
        if (inside(left, top, monitor) || inside(right, top, monitor) || inside(left, bottom, monitor) ||
            inside(right, bottom, monitor)) {
            return true;
        }
    }
    return false;
}

// Applies a saved record in the restore's order; false at the first step that fails.
bool apply(Window& window, const WindowRecord& record) {
    // Steps that succeeded before a failing one stay in effect; nothing is rolled back.
    if (!window.set_decorated(record.decorated)) return false;
    auto monitors = window.monitors();
    if (!monitors) return false;
    // When no corner is on a monitor, just the move is skipped: the window stays where it was
    // built but still gets its size and flags.
    if (on_a_monitor(record, *monitors)) {
        // A maximised window's own position is the maximised one; it goes back to where it was.
        PhysicalPosition position = record.maximized ? PhysicalPosition{record.prev_x, record.prev_y}
                                                     : PhysicalPosition{record.x, record.y};
        if (!window.move_frame(position)) return false;
    }
    // The normal size goes in before maximising, because the record's width and height are those
    // of the window when it is not maximised.
    if (!window.set_physical_inner_size({record.width, record.height})) return false;
    if (record.maximized && !window.maximize()) return false;
    if (!window.set_fullscreen(record.fullscreen)) return false;
    // A record saved as hidden does not hide the window.
    if (record.visible && (!window.show() || !window.set_focus())) return false;
    return true;
}

// The window's current state as a record of its own (`prev_x`/`prev_y` 0).
std::optional<WindowRecord> current_record(const Window& window) {
    auto size = window.physical_inner_size();
    auto position = window.frame_position();
    auto maximized = window.is_maximized();
    auto visible = window.is_visible();
    auto decorated = window.is_decorated();
    auto fullscreen = window.is_fullscreen();
    // All six queries must succeed, so a record never mixes real values with defaults.
    if (!size || !position || !maximized || !visible || !decorated || !fullscreen) return std::nullopt;
    return WindowRecord{.width = size->width,
                        .height = size->height,
                        .x = position->x,
                        .y = position->y,
                        .maximized = *maximized,
                        .visible = *visible,
                        .decorated = *decorated,
                        .fullscreen = *fullscreen};
}

// Holds the restoring lock for one restore.
class Restoring {
public:
    // Sets the caller's flag now and clears it on every way out of the scope. The flag is a plain
    // bool, not a count, so a nested holder would clear it too early.
    explicit Restoring(bool& held) : held_(held) { held_ = true; }
    ~Restoring() { held_ = false; }
    Restoring(const Restoring&) = delete;
    Restoring& operator=(const Restoring&) = delete;

private:
    bool& held_;
};

}  // namespace

WindowState::WindowState(std::filesystem::path file) : file_(std::move(file)) {
    auto text = files::read_regular_file(file_, MAX_WINDOW_STATE_FILE_SIZE);
    if (!text) return;
    // Parsing is all or nothing: one bad record leaves the whole cache empty, and the main window
    // then starts as on a first run.
    if (auto states = parse_window_states(*text)) cache_ = std::move(*states);
}

bool WindowState::tracks(std::string_view label) {
    return label == config::MAIN_WINDOW_LABEL;
}

// Restoring comes first and the event handler last, so the handler starts with a cache that
// already has a record for this label.
void WindowState::window_ready(Window& window) {
    if (!tracks(window.label())) return;
    {
        Restoring restoring(restoring_);
        restore(window);
    }
    {
        std::lock_guard lock(cache_lock_);
        // Adds a record just when `restore` could not store one. A default record counts as empty,
        // so if it were saved unchanged, the next start would again take the window's state as
        // built.
        cache_.try_emplace(window.label(), WindowRecord{});
    }
    // The handler keeps `this`, so the WindowState must stay alive and at the same address for as
    // long as the window delivers events.
    window.watch_events(
        [this](Window& window, const platform::WindowEvent& event) { on_event(window, event); });
}

void WindowState::restore(Window& window) {
    // The record is copied out so that `apply` runs without the lock. `std::mutex` cannot be
    // locked twice by one thread, and an event handled during a window call would ask for it
    // again.
    std::optional<WindowRecord> saved;
    {
        std::lock_guard lock(cache_lock_);
        if (auto found = cache_.find(window.label()); found != cache_.end()) saved = found->second;
    }
    if (saved && !is_empty(*saved)) {
        // The result is dropped: after a failed step the window stays as far as it got, and the
        // saved record remains in the cache.
        apply(window, *saved);
        return;
    }
    auto current = current_record(window);
    if (!current) return;
    {
        std::lock_guard lock(cache_lock_);
        cache_.insert_or_assign(window.label(), *current);
    }
    if (window.show()) window.set_focus();
}

void WindowState::on_event(Window& window, const platform::WindowEvent& event) {
    if (std::holds_alternative<platform::WindowCloseRequested>(event)) {
        update_from(window);
        return;
    }
    // The process may end without the loop ending: this is the program's exit, written now.
    if (std::holds_alternative<platform::WindowSessionEnding>(event)) {
        if (update_from(window)) write();
        return;
    }
    if (restoring_) return;
    auto minimized = window.is_minimized();
    if (!minimized || *minimized) return;
    if (const auto* moved = std::get_if<platform::WindowMoved>(&event)) {
        std::lock_guard lock(cache_lock_);
        auto& record = cache_[window.label()];
        record.prev_x = record.x;
        record.prev_y = record.y;
        record.x = moved->position.x;
        record.y = moved->position.y;
    } else if (const auto* resized = std::get_if<platform::WindowResized>(&event)) {
        auto maximized = window.is_maximized();
        if (!maximized || *maximized) return;
        std::lock_guard lock(cache_lock_);
        auto& record = cache_[window.label()];
        record.width = resized->size.width;
        record.height = resized->size.height;
    }
}

// Every query is made before the record is touched, so a false result means that nothing changed.
bool WindowState::update_from(Window& window) {
    auto maximized = window.is_maximized();
    auto minimized = window.is_minimized();
    auto fullscreen = window.is_fullscreen();
    auto decorated = window.is_decorated();
    auto visible = window.is_visible();
    if (!maximized || !minimized || !fullscreen || !decorated || !visible) return false;
    // A maximised or minimised window keeps the size and position it had before.
    std::optional<PhysicalSize> size;
    std::optional<PhysicalPosition> position;
    if (!*maximized && !*minimized) {
        size = window.physical_inner_size();
        position = window.frame_position();
        if (!size || !position) return false;
    }
    std::lock_guard lock(cache_lock_);
    auto& record = cache_[window.label()];
    record.maximized = *maximized;
    record.fullscreen = *fullscreen;
    record.decorated = *decorated;
    record.visible = *visible;
    // A zero width or height would make a useless record, so the older size is kept. `prev_x` and
    // `prev_y` are left alone here; move events maintain them.
    if (size && size->width > 0 && size->height > 0) {
        record.width = size->width;
        record.height = size->height;
    }
    if (position) {
        record.x = position->x;
        record.y = position->y;
    }
    return true;
}

void WindowState::save(platform::Host& host) {
    std::vector<std::string> labels;
    {
        std::lock_guard lock(cache_lock_);
        for (const auto& [label, record] : cache_) labels.push_back(label);
    }
    for (const auto& label : labels) {
        auto window = host.find_window(label);
        if (window && window->is_open() && !update_from(*window)) return;
    }
    write();
}

void WindowState::write() const {
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    if (error) return;
    (void)files::replace_file(file_, serialize_window_states(cache()));
}

WindowStates WindowState::cache() const {
    // Returns a copy made under the lock, so the caller can serialize it without holding the lock.
    std::lock_guard lock(cache_lock_);
    return cache_;
}

}  // namespace merrowin::shell
