// The program's command line as UTF-8 arguments, program path first.
#pragma once

#include <string>
#include <vector>

namespace merrowin::platform {

// `argc` and `argv` are main's. On Windows they are ignored: main's arguments arrive in the ANSI
// code page, which would mangle anything outside it, so the UTF-16 command line is read instead.
[[nodiscard]] std::vector<std::string> process_arguments(int argc, char** argv);

}  // namespace merrowin::platform
