// Minisign public key and signature file parsing, and verification of what parses.
// Run: cmake --preset fuzz -B build/updater-fuzz && cmake --build build/updater-fuzz --target
// updater_signature_fuzz && mkdir -p build/updater-fuzz/corpus/signature &&
// build/updater-fuzz/fuzz/updater/updater_signature_fuzz -max_total_time=600
// build/updater-fuzz/corpus/signature fuzz/updater/seeds/signature
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "updater/minisign.h"

namespace {

// The key the seed signatures were made with (minisign -G); the signed data is "fuzz\n".
constexpr std::string_view PUBLIC_KEY_FILE =
    "untrusted comment: minisign public key 88E207E0799B597\n"
    "RWSXtZkHfiCOCPmra66zbCMyJ3OBKztj+kgjQl4cSVeITW9tV003dOGK\n";
constexpr std::array<std::uint8_t, 5> SIGNED_DATA = {'f', 'u', 'z', 'z', '\n'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace merrowin::updater::minisign;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    (void)parse_public_key(text);
    (void)decode_public_key(text);
    (void)decode_signature(text);

    static const auto key = parse_public_key(PUBLIC_KEY_FILE);
    if (!key) __builtin_trap();
    auto signature = parse_signature(text);
    if (!signature) return 0;
    const std::span<const std::uint8_t> pieces[] = {SIGNED_DATA};
    if (verify(*key, *signature, pieces)) (void)check_signed_version(*signature, "1.0.0");
    return 0;
}
