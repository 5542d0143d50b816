// The settings file's parser: whatever the file holds, the zoom is a finite value in the zoom range,
// and what it gives writes back to the same settings.
// Run: cmake --preset fuzz && cmake --build --preset fuzz --target settings_fuzz &&
// mkdir -p build/fuzz/corpus/settings && build/fuzz/fuzz/lib/settings_fuzz -max_total_time=600
// build/fuzz/corpus/settings fuzz/lib/seeds/settings
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/preferences/settings.h"
#include "lib/preferences/zoom.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace merrowin::shell;
    Settings settings = parse_settings(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!std::isfinite(settings.zoom) || settings.zoom < ZOOM_STEPS.front() ||
        settings.zoom > ZOOM_STEPS.back())
        __builtin_trap();
    if (parse_settings(settings_json(settings)) != settings) __builtin_trap();
    return 0;
}
