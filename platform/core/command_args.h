// A call's arguments, parsed only once the permission gate has let the call through.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace merrowin::platform {

// Arguments are a flat object of a few members; nothing a command takes is nested this deep.
inline constexpr std::size_t MAX_COMMAND_ARGS_DEPTH = 32;

// The JSON value of `text`; null when it is not one JSON value or nests arrays and objects deeper
// than MAX_COMMAND_ARGS_DEPTH (a command then finds its arguments missing). Empty text is `{}`,
// the arguments of a call that gave none.
[[nodiscard]] nlohmann::json parse_command_args(std::string_view text);

}  // namespace merrowin::platform
