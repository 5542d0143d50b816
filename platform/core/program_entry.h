// The shell's start-up sequence, one for every system. Each system's process entry (main on Linux,
// wWinMain on Windows) turns its command line into UTF-8 arguments, program path first, and calls
// it; the shell defines it (src/lib/shell/entry.cpp).
#pragma once

#include <string>
#include <vector>

namespace merrowin::platform {

// Runs the shell on the calling (main) thread and ends the process; never returns.
[[noreturn]] void run_program(std::vector<std::string> args);

}  // namespace merrowin::platform
