/*
 * Turns a call's argument text into a JSON value, measuring the nesting in one pass over the
 * characters first, so text that is too deep is turned down before a value is built.
 */
#include "platform/core/command_args.h"

namespace merrowin::platform {
namespace {

// The deepest nesting of arrays and objects, brackets inside strings not counted; stops counting
// past `limit`.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote doesn't end the
            // string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            // With a limit of 32, the 33rd open bracket returns 33 at once.
            if (deepest > limit) return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closing bracket is ignored at depth 0, where the unsigned count would wrap.
            --depth;
        }
    }
    return deepest;
}

}  // namespace

nlohmann::json parse_command_args(std::string_view text) {
    if (text.empty()) return nlohmann::json::object();
    if (nesting_depth(text, MAX_COMMAND_ARGS_DEPTH) > MAX_COMMAND_ARGS_DEPTH) return nullptr;
    auto args = nlohmann::json::parse(text, nullptr, false);
    if (args.is_discarded()) return nullptr;
    return args;
}

}  // namespace merrowin::platform
