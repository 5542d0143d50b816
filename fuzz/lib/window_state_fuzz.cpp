// The window-state file's parser, and that what it accepts writes back to the same records.
// Run: cmake --preset fuzz && cmake --build --preset fuzz --target window_state_fuzz &&
// mkdir -p build/fuzz/corpus/window_state && build/fuzz/fuzz/lib/window_state_fuzz -max_total_time=600
// build/fuzz/corpus/window_state fuzz/lib/seeds/window_state
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/window_state/window_state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace merrowin::shell;
    auto states = parse_window_states(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!states) return 0;
    auto again = parse_window_states(serialize_window_states(*states));
    if (!again || *again != *states) __builtin_trap();
    return 0;
}
