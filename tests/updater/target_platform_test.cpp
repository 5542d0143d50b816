/*
 * Checks how the program learns which kind of installer delivered it. The kind sits in a
 * fixed-size marker inside the executable, which packaging overwrites. One test parses markers
 * built in memory; another patches a copy of this very test program and runs it, so that a second
 * test inside the copy reports what the patched marker says. An environment variable carries the
 * expected kind to the copy.
 */
#include "updater/target_platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/test_files.h"

namespace merrowin::updater {
namespace {

std::string marker_with(std::string_view field) {
    std::string marker = std::string(INSTALLER_KIND_MARKER_PREFIX) + std::string(field);
    // Pads with NULs to the fixed size, so "nsis" becomes the prefix, those four letters and zeros
    // up to the end.
    marker.resize(INSTALLER_KIND_MARKER_SIZE, '\0');
    return marker;
}

std::string kind_of(const std::string& marker) {
    // The span has a fixed extent, so the marker must be exactly INSTALLER_KIND_MARKER_SIZE long,
    // as marker_with() makes it.
    return installer_kind_from_marker(
        std::span<const char, INSTALLER_KIND_MARKER_SIZE>(marker.data(), marker.size()));
}

TEST(InstallerKindMarker, NamesAKnownKindOrUnknown) {
    struct Case {
        std::string marker;
        std::string_view kind;
    };
    // A known kind behind a damaged prefix must not be believed.
    std::string wrong_prefix = marker_with("nsis");
    wrong_prefix[0] = 'X';
    const Case cases[] = {
        {marker_with("????????"), INSTALLER_KIND_UNKNOWN},  // as built
        {marker_with("nsis"), "nsis"},
        {marker_with("msi"), "msi"},
        {marker_with("deb"), "deb"},
        {marker_with("rpm"), "rpm"},
        {marker_with("appimage"), "appimage"},
        {marker_with("exe"), INSTALLER_KIND_UNKNOWN},
        {marker_with("NSIS"), INSTALLER_KIND_UNKNOWN},
        {marker_with("nsis ext"), INSTALLER_KIND_UNKNOWN},
        {marker_with(std::string("nsis\0x", 6)), INSTALLER_KIND_UNKNOWN},
        {marker_with(""), INSTALLER_KIND_UNKNOWN},
        {wrong_prefix, INSTALLER_KIND_UNKNOWN},
    };
    for (const auto& c : cases) EXPECT_EQ(kind_of(c.marker), c.kind) << ::testing::PrintToString(c.marker);
}

#ifdef _WIN32
constexpr std::string_view THIS_OS = "windows";
constexpr std::string_view PACKAGED_KIND = "nsis";
constexpr std::string_view PACKAGED_NAME = "packaged.exe";

std::filesystem::path this_program() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}
#else
constexpr std::string_view THIS_OS = "linux";
constexpr std::string_view PACKAGED_KIND = "deb";
constexpr std::string_view PACKAGED_NAME = "packaged";

std::filesystem::path this_program() {
    // The kernel resolves this link for the process that opens it, so reading it yields the
    // running executable.
    return "/proc/self/exe";
}
#endif

TEST(TargetPlatform, NamesThisSystem) {
    auto platform = TargetPlatform::current();
    EXPECT_EQ(platform.os, THIS_OS);
    EXPECT_EQ(platform.arch, "x86_64");
}

// Run by the test below in a copy of this program whose marker was overwritten as packaging does.
TEST(TargetPlatform, ReportsTheInstallerKindOfItsMarker) {
    const char* expected = std::getenv("MERROWIN_EXPECTED_INSTALLER_KIND");
    // In an ordinary run the variable is unset and the marker is still as built, so the kind is
    // unknown.
    if (expected == nullptr) {
        EXPECT_EQ(TargetPlatform::current().installer_kind, INSTALLER_KIND_UNKNOWN);
        return;
    }
    EXPECT_EQ(TargetPlatform::current().installer_kind, expected);
}

TEST(TargetPlatform, ReadsTheMarkerFromTheProgramNotFromACompiledInCopy) {
    testing::TempDir dir;
    std::string program = testing::read_file(this_program());
    std::string unchanged = marker_with("????????");
    // As packaging does: every copy (debug information may hold one too) is overwritten.
    std::string packaged = marker_with(PACKAGED_KIND);
    std::size_t copies = 0;
    for (std::size_t at = program.find(unchanged); at != std::string::npos;
         at = program.find(unchanged, at)) {
        // The replacement has the same length, so nothing else in the executable shifts. The
        // search resumes at the same place, where the new text no longer matches, so the loop
        // moves on.
        program.replace(at, packaged.size(), packaged);
        ++copies;
    }
    // Without a marker found, the copy would be unpatched and the run below would prove nothing.
    ASSERT_GE(copies, 1u);
    auto copy = dir.path() / PACKAGED_NAME;
    testing::write_file(copy, program);
#ifndef _WIN32
    // A file written through a stream has no execute permission.
    ASSERT_EQ(chmod(copy.c_str(), 0700), 0);
#endif

    // The child inherits this variable, which switches the test above to comparing with the
    // packaged kind. The filter below has to follow that test's name.
    testing::ScopedEnv expected("MERROWIN_EXPECTED_INSTALLER_KIND", std::string(PACKAGED_KIND));
    EXPECT_EQ(
        testing::run({copy.string(), "--gtest_filter=TargetPlatform.ReportsTheInstallerKindOfItsMarker"}), 0);
}

}  // namespace
}  // namespace merrowin::updater
