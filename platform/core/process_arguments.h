// What the process entry does first: where libraries may come from, and the program's command line
// as UTF-8 arguments, program path first.
#pragma once

#include <string>
#include <vector>

namespace merrowin::platform {

// `argc` and `argv` are main's. On Windows they are ignored: main's arguments arrive in the ANSI
// code page, which would mangle anything outside it, so the UTF-16 command line is read instead.
[[nodiscard]] std::vector<std::string> process_arguments(int argc, char** argv);

// On Windows, libraries loaded by name from then on come from System32 only: never from the current
// folder or PATH, where anyone could plant one. Called before anything else is loaded; the program's
// own WebView2Loader.dll is loaded with its folder named explicitly. Nothing elsewhere.
void restrict_library_search();

}  // namespace merrowin::platform
