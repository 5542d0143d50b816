// The shell's start-up sequence, one for every system: the process entry (main.cpp) calls it with
// the command line as UTF-8 arguments, program path first.
#pragma once

#include <string>
#include <vector>

namespace merrowin::shell {

// Runs the shell on the calling (main) thread and ends the process; never returns.
[[noreturn]] void run_program(std::vector<std::string> args);

}  // namespace merrowin::shell
