#pragma once

#include <string_view>

namespace merrowin {

// Ends the program for an internal fault that ordinary use cannot reach, or a fatal start-up
// failure: the message goes to the standard error stream and the process exits with status 1.
[[noreturn]] void fatal(std::string_view message);

}  // namespace merrowin
