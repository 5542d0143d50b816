// Package recognition and, for ZIP archives, finding and reading the installer entry in memory.
// Run: cmake --preset fuzz -B build/updater-fuzz && cmake --build build/updater-fuzz --target
// updater_package_fuzz && mkdir -p build/updater-fuzz/corpus/package &&
// build/updater-fuzz/fuzz/updater/updater_package_fuzz -max_total_time=600 build/updater-fuzz/corpus/package
// fuzz/updater/seeds/package
#include <cstddef>
#include <cstdint>
#include <span>

#include "updater/byte_chain.h"
#include "updater/package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace merrowin::updater;
    std::span<const std::uint8_t> bytes(data, size);
    auto format = recognise_package(bytes, InstallerSystem::Windows);
    if (!format || *format != PackageFormat::Zip) return 0;

    ByteChain package;
    package.append(bytes);
    auto archive = InstallerArchive::open(package);
    if (!archive || !archive->find_installer()) return 0;
    // Stop after a bounded amount: an entry may claim to unpack to gigabytes.
    std::size_t read = 0;
    (void)archive->read_installer([&read](std::span<const std::uint8_t> chunk) {
        read += chunk.size();
        return read < (std::size_t{1} << 20);
    });
    return 0;
}
