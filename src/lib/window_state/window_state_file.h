// The saved state of the shell's windows and its file, ".window-state.json": one JSON object
// mapping each window label to a record.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace merrowin::shell {

// One window's saved state. Sizes and positions are physical pixels; `x`/`y` is the frame's
// top-left corner, `prev_x`/`prev_y` where it was before its most recent move.
struct WindowRecord {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t prev_x = 0;
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
    friend bool operator==(const WindowRecord&, const WindowRecord&) = default;
};

// The default record counts as no saved state.
[[nodiscard]] inline bool is_empty(const WindowRecord& record) {
    return record == WindowRecord{};
}

using WindowStates = std::map<std::string, WindowRecord, std::less<>>;

inline constexpr std::string_view WINDOW_STATE_FILE_NAME = ".window-state.json";

// Reads the file's text. Nothing when it is not JSON, not an object of records, or a record lacks
// a member, has one of the wrong type or a number outside its 32-bit type. Unknown members are
// ignored.
[[nodiscard]] std::optional<WindowStates> parse_window_states(std::string_view text);

// The file's text: pretty-printed with two spaces, labels in order, members in the record's order.
[[nodiscard]] std::string serialize_window_states(const WindowStates& states);

}  // namespace merrowin::shell
