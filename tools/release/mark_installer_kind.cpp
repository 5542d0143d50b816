// Names the installer kind in a packaged copy of the program: overwrites the kind field of every
// installer-kind marker in the file, as the update client expects of packaging (see
// updater/target_platform.h). Packaging runs it on the staged program, never on the build's own.
//   merrowin-mark-installer-kind PROGRAM KIND
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/core.h>

#include "updater/target_platform.h"

namespace {

using namespace merrowin::updater;

int fail(const std::string& message) {
    fmt::print(stderr, "merrowin-mark-installer-kind: {}\n", message);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: merrowin-mark-installer-kind PROGRAM KIND");
    const std::filesystem::path program = argv[1];
    const std::string kind = argv[2];

    std::string marked(INSTALLER_KIND_MARKER_PREFIX);
    marked += kind;
    marked.resize(INSTALLER_KIND_MARKER_SIZE, '\0');
    // Truncated or unknown names read back as something else.
    if (installer_kind_from_marker(
            std::span<const char, INSTALLER_KIND_MARKER_SIZE>(marked.data(), marked.size())) != kind) {
        return fail(fmt::format("\"{}\" is not an installer kind the update client knows", kind));
    }

    std::string bytes;
    {
        std::ifstream in(program, std::ios::binary);
        if (!in) return fail(fmt::format("cannot read {}", program.string()));
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    int copies = 0;
    for (auto at = bytes.find(INSTALLER_KIND_MARKER_AS_BUILT); at != std::string::npos;
         at = bytes.find(INSTALLER_KIND_MARKER_AS_BUILT, at + marked.size())) {
        bytes.replace(at, marked.size(), marked);
        ++copies;
    }
    // A program already marked, or one without the marker, is a packaging fault worth stopping for.
    if (copies == 0) return fail(fmt::format("{} holds no unmarked installer-kind marker", program.string()));

    std::ofstream out(program, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return fail(fmt::format("cannot write {}", program.string()));
    fmt::print("marked {} copy(ies) of the installer-kind marker in {} as \"{}\"\n", copies, program.string(),
               kind);
    return 0;
}
