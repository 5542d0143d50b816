// Release manifest parsing and target selection, with the date and version parsers under it.
// Run: cmake --preset fuzz -B build/updater-fuzz && cmake --build build/updater-fuzz --target
// updater_manifest_fuzz && mkdir -p build/updater-fuzz/corpus/manifest &&
// build/updater-fuzz/fuzz/updater/updater_manifest_fuzz -max_total_time=600
// build/updater-fuzz/corpus/manifest fuzz/updater/seeds/manifest
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "updater/manifest.h"
#include "updater/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace merrowin::updater;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    (void)parse_rfc3339(text);
    if (auto version = semver::parse(text)) {
        // The normal form reads back as the same version.
        auto again = semver::parse(version->to_string());
        if (!again || !(*again == *version) || semver::compare_precedence(*again, *version) != 0)
            __builtin_trap();
    }

    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return 0;
    auto manifest = parse_manifest(std::move(json));
    if (!manifest) return 0;
    static const std::vector<std::string> candidates =
        target_candidates({.os = "windows", .arch = "x86_64", .installer_kind = "nsis"});
    (void)select_download(*manifest, candidates);
    return 0;
}
