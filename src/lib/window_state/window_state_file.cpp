/*
 * Turns the window records into JSON text and back. Reading is strict: each member goes through a
 * reader that checks type and range, and a single failure rejects the whole text instead of giving
 * partly filled records. Writing uses the same member names as reading, so a member added to the
 * record has to be added on both sides.
 */
#include "lib/window_state/window_state_file.h"

#include <concepts>
#include <limits>

#include <nlohmann/json.hpp>

namespace merrowin::shell {
namespace {

using Json = nlohmann::json;

// A JSON integer that fits `Number`; floats, and integers written as floats, do not.
template <std::integral Number>
std::optional<Number> read_number(const Json& value) {
    // The unsigned case must come first, because `is_number_integer` is also true for unsigned
    // values and a very large one would turn negative when read as `int64_t`. For `uint32_t`,
    // 4294967295 passes and 4294967296 does not; for `int32_t` the limit is 2147483647.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Number>::max())) return std::nullopt;
        return static_cast<Number>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        // Parsed negative numbers arrive here: -8 is a valid `int32_t`, but lies below the
        // `uint32_t` minimum of 0 and is refused.
        if (number < static_cast<std::int64_t>(std::numeric_limits<Number>::min()) ||
            number > static_cast<std::int64_t>(std::numeric_limits<Number>::max())) {
            return std::nullopt;
        }
        return static_cast<Number>(number);
    }
    return std::nullopt;
}

std::optional<bool> read_bool(const Json& value) {
    // The numbers 0 and 1 are not taken as booleans.
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

std::optional<WindowRecord> read_record(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    WindowRecord record;
    bool complete = true;
    // Reads one member through `reader`. A missing member and a refused value both clear
    // `complete`, which is checked once after all ten members.
    auto take = [&](const char* name, auto& member, auto reader) {
        auto found = value.find(name);
        auto read = found == value.end() ? std::nullopt : reader(*found);
        if (read) {
            member = *read;
        } else {
            complete = false;
        }
    };
    take("width", record.width, read_number<std::uint32_t>);
    take("height", record.height, read_number<std::uint32_t>);
    take("x", record.x, read_number<std::int32_t>);
    take("y", record.y, read_number<std::int32_t>);
    take("prev_x", record.prev_x, read_number<std::int32_t>);
    take("prev_y", record.prev_y, read_number<std::int32_t>);
    take("maximized", record.maximized, read_bool);
    take("visible", record.visible, read_bool);
    take("decorated", record.decorated, read_bool);
    take("fullscreen", record.fullscreen, read_bool);
    if (!complete) return std::nullopt;
    return record;
}

}  // namespace

std::optional<WindowStates> parse_window_states(std::string_view text) {
    // With exceptions turned off, malformed text gives a discarded value instead of a throw.
    auto json = Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    WindowStates states;
    for (const auto& [label, value] : json.items()) {
        auto record = read_record(value);
        if (!record) return std::nullopt;
        states.insert_or_assign(label, *record);
    }
    // An empty JSON object gives an empty map, which is a valid result and distinct from nothing.
    return states;
}

std::string serialize_window_states(const WindowStates& states) {
    // `ordered_json` keeps the order of insertion, where plain `json` would sort the members by
    // name. Starting from `object()` makes an empty map come out as `{}` and not as `null`.
    nlohmann::ordered_json file = nlohmann::ordered_json::object();
    for (const auto& [label, record] : states) {
        file[label] = {{"width", record.width},
                       {"height", record.height},
                       {"x", record.x},
                       {"y", record.y},
                       {"prev_x", record.prev_x},
                       {"prev_y", record.prev_y},
                       {"maximized", record.maximized},
                       {"visible", record.visible},
                       {"decorated", record.decorated},
                       {"fullscreen", record.fullscreen}};
    }
    // The replace handler swaps invalid UTF-8 in a label for the replacement character; the
    // default handler would throw.
    return file.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace merrowin::shell
