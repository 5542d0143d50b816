#include "updater/package.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <zip.h>

#include "support/test_files.h"

namespace merrowin::updater {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Gives the chain exactly the bytes of the view, without a terminating zero.
ByteChain chain_of(std::string_view bytes) {
    ByteChain chain;
    chain.append({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return chain;
}

struct ZipEntry {
    std::string name;
    std::string contents;
};

// A ZIP archive made by libzip; stored entries keep their bytes visible in the archive.
std::string make_zip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries,
                     bool store = false) {
    int error = 0;
    // ZIP_TRUNCATE discards what an existing file of that name holds, so the archive contains only
    // the given entries.
    zip_t* archive = zip_open(file.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("zip_open failed");
    for (const auto& entry : entries) {
        // The last argument, 0, leaves the buffer with the caller. libzip reads it only in
        // zip_close, so the entries must stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, entry.contents.data(), entry.contents.size(), 0);
        zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) throw std::runtime_error("zip_file_add failed");
        if (store) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    // The archive is written to disk here, so the file can be read only after this call has
    // succeeded.
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
    return testing::read_file(file);
}

// Lists regular files at any depth and leaves out directories, so the private directory around an
// installer does not appear in the result.
std::vector<std::filesystem::path> files_below(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
}

TEST(RecognisePackage, ByTheFirstBytesAndTheSystem) {
    using Bytes = std::vector<std::uint8_t>;
    using enum PackageFormat;
    struct Case {
        Bytes head;
        std::optional<PackageFormat> windows;  // nothing: refused
        std::optional<PackageFormat> linux_format;
    };
    const Bytes debian{'!', '<', 'a', 'r', 'c', 'h', '>', '\n', 'd'};
    // A signature must be complete: one byte of "MZ", seven of the eight compound-file bytes or
    // "!<arch>" without its newline are refused. The prefix 50 4B 30 30 is accepted only when 50
    // 4B 03 04 follows; with 05 06 after it the package is refused, although 50 4B 05 06 alone is
    // an empty archive. 50 4B 01 02 belongs inside an archive and cannot start one.
    const Case cases[] = {
        {{0x50, 0x4B, 0x03, 0x04, 0x14}, Zip, std::nullopt},
        {{0x50, 0x4B, 0x05, 0x06}, Zip, std::nullopt},  // empty archive
        {{0x50, 0x4B, 0x07, 0x08}, Zip, std::nullopt},  // spanned archive
        {{0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}, Zip, std::nullopt},
        {{0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x05, 0x06}, std::nullopt, std::nullopt},
        {{0x50, 0x4B, 0x01, 0x02}, std::nullopt, std::nullopt},
        {{0x50, 0x4B}, std::nullopt, std::nullopt},
        {{0x4D, 0x5A}, Executable, std::nullopt},
        {{0x4D, 0x5A, 0x90, 0x00}, Executable, std::nullopt},
        {{0x4D}, std::nullopt, std::nullopt},
        {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0x00}, WindowsInstaller, std::nullopt},
        {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}, std::nullopt, std::nullopt},
        {debian, std::nullopt, DebianPackage},
        {{'!', '<', 'a', 'r', 'c', 'h', '>'}, std::nullopt, std::nullopt},
        {{0x7F, 'E', 'L', 'F'}, std::nullopt, std::nullopt},
        {{}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each head is tried for both systems, so a format that belongs to one must also be
        // refused for the other.
        for (auto [system, expected] : {std::pair{InstallerSystem::Windows, c.windows},
                                        std::pair{InstallerSystem::Linux, c.linux_format}}) {
            auto format = recognise_package(c.head, system);
            std::string name = ::testing::PrintToString(c.head) +
                               (system == InstallerSystem::Linux ? " on Linux" : " on Windows");
            if (expected) {
                ASSERT_TRUE(format) << name;
                EXPECT_EQ(*format, *expected) << name;
            } else {
                ASSERT_FALSE(format) << name;
                EXPECT_EQ(format.error(), INVALID_PACKAGE_FORMAT) << name;
            }
        }
    }
}

// write_installer works below the temporary folder ($TMPDIR, %TMP%), which each test points at a
// directory of its own.
class WriteInstallerTest : public ::testing::Test {
protected:
    // The version has a pre-release part on purpose: its hyphen and dots must come through
    // unchanged in the directory and file names.
    [[nodiscard]] std::expected<WrittenInstaller, std::string> write(
        std::string_view package, InstallerSystem system = InstallerSystem::Windows) {
        return write_installer(chain_of(package), "Merrowin", "1.4.0-rc.1", system);
    }

    // The installer must be the only file, in a new private directory with the product's name.
    void expect_written(const std::expected<WrittenInstaller, std::string>& written,
                        std::string_view extension, std::string_view contents) {
        ASSERT_TRUE(written) << written.error();
        auto directory = written->file.parent_path();
        EXPECT_EQ(directory.parent_path(), temp_.path());
        EXPECT_TRUE(directory.filename().string().starts_with("Merrowin-1.4.0-rc.1-updater-")) << directory;
        // Longer than the prefix means that a suffix follows, which keeps the directories of
        // separate runs apart.
        EXPECT_GT(directory.filename().string().size(),
                  std::string_view("Merrowin-1.4.0-rc.1-updater-").size());
#ifndef _WIN32  // (the Windows folder's access list is checked in the Win32 tests)
        // The keyword struct is needed because a function has the same name. The mask 0777 leaves
        // only the permission bits, and 0700 gives access to the owner alone.
        struct stat info {};
        ASSERT_EQ(stat(directory.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
#endif
        EXPECT_EQ(written->file.filename(), "Merrowin-1.4.0-rc.1-installer" + std::string(extension));
        EXPECT_EQ(testing::read_file(written->file), contents);
        // The whole folder is searched, so another entry unpacked anywhere in it would show up as
        // a second file.
        EXPECT_EQ(files_below(temp_.path()), std::vector<std::filesystem::path>{written->file});
    }

    // is_empty counts directories too, so a private directory left behind without a file also
    // fails the test.
    void expect_nothing_written() { EXPECT_TRUE(std::filesystem::is_empty(temp_.path())); }

    // Archives are built here because files_below and is_empty would otherwise find them among the
    // results.
    TempDir scratch_;  // fixtures, outside the temporary folder
    TempDir temp_;
    // Must follow temp_, whose path it reads while the members are initialised.
    ScopedEnv tmpdir_{test::TEMP_FOLDER_VARIABLE, temp_.path().string()};
};

// ZIP archives are read by the Windows program only (they hold Windows installers).
#ifdef _WIN32
TEST_F(WriteInstallerTest, WritesOnlyTheInstallerEntryOfAZip) {
    // Two entries could serve as the installer. The .exe stands before the .msi in the archive and
    // is the one written.
    std::string zip =
        make_zip(scratch_.path() / "a.zip", {{"README.txt", "read me"},
                                             {"bin/helper.dll", std::string(5000, 'd')},
                                             {"Merrowin_1.4.0_x64-setup.exe", "MZ the installer"},
                                             {"Merrowin_1.4.0_x64.msi", "the other one"}});
    expect_written(write(zip), ".exe", "MZ the installer");
}

TEST_F(WriteInstallerTest, TakesAnMsiEntry) {
    std::string zip =
        make_zip(scratch_.path() / "a.zip", {{"notes.txt", "n"}, {"x/Merrowin.msi", "msi bytes"}});
    // The extension comes from the entry, while its folder x/ and its own file name are dropped.
    expect_written(write(zip), ".msi", "msi bytes");
}

TEST_F(WriteInstallerTest, NeverUsesAPathFromTheArchive) {
    // From the private directory, two steps up leads out of the temporary folder and one step up
    // into it. Both places are checked below.
    std::string zip = make_zip(scratch_.path() / "evil.zip", {{"../../evil.exe", "MZ evil"}});
    expect_written(write(zip), ".exe", "MZ evil");
    // Where the entry's own path would have led.
    EXPECT_FALSE(std::filesystem::exists(temp_.path().parent_path() / "evil.exe"));
    EXPECT_FALSE(std::filesystem::exists(temp_.path() / "evil.exe"));
}

TEST_F(WriteInstallerTest, RefusesAZipWithoutInstaller) {
    // The extension must be at the very end of the name: these end in .txt and .sig.
    std::string zip = make_zip(scratch_.path() / "a.zip", {{"setup.exe.txt", "x"}, {"app.EXE.sig", "y"}});
    auto written = write(zip);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), ARCHIVE_WITHOUT_INSTALLER);
    expect_nothing_written();
}

TEST_F(WriteInstallerTest, LeavesNothingBehindWhenTheEntryIsCorrupt) {
    std::string contents(4000, 'i');
    std::string zip = make_zip(scratch_.path() / "a.zip", {{"setup.exe", contents}}, /*store=*/true);
    zip[zip.find(contents) + 100] = 'X';  // the stored bytes no longer match their CRC
    auto written = write(zip);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("failed to unpack the update archive: ")) << written.error();
    expect_nothing_written();
}
#else
TEST_F(WriteInstallerTest, TheLinuxProgramReadsNoZipArchive) {
    std::string zip = make_zip(scratch_.path() / "a.zip", {{"setup.exe", "MZ the installer"}});
    auto written = write(zip);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), ZIP_PACKAGES_UNREAD);
    expect_nothing_written();
}
#endif

TEST_F(WriteInstallerTest, WritesExecutablesWindowsInstallersAndDebianPackagesWhole) {
    const std::string executable = "MZ\x90 rest of the executable";
    // The space after \xE1 also ends the escape: a c directly after it would be read as another
    // hex digit.
    const std::string windows_installer = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 compound file";
    const std::string debian_package = "!<arch>\ndebian-binary   ";
    struct Case {
        std::string package;
        std::string_view extension;
        InstallerSystem system;
    };
    for (const auto& c : {Case{executable, ".exe", InstallerSystem::Windows},
                          Case{windows_installer, ".msi", InstallerSystem::Windows},
                          Case{debian_package, ".deb", InstallerSystem::Linux}}) {
        // Each case gets its own folder, and the variable set here takes the place of the
        // fixture's until the end of the pass.
        TempDir temp;
        ScopedEnv tmpdir(test::TEMP_FOLDER_VARIABLE, temp.path().string());
        auto written = write(c.package, c.system);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(written->file.filename(), "Merrowin-1.4.0-rc.1-installer" + std::string(c.extension));
        EXPECT_EQ(testing::read_file(written->file), c.package);
    }
}

TEST_F(WriteInstallerTest, RefusesUnknownPackagesBeforeWritingAnything) {
    // Besides plain garbage, these are valid beginnings given to the wrong system: a Debian
    // package on Windows and an executable on Linux.
    for (auto [package, system] :
         {std::pair{"garbage", InstallerSystem::Windows}, std::pair{"!<arch>\nx", InstallerSystem::Windows},
          std::pair{"MZ", InstallerSystem::Linux}}) {
        auto written = write(package, system);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), INVALID_PACKAGE_FORMAT);
    }
    expect_nothing_written();
}

TEST_F(WriteInstallerTest, ReportsATemporaryFolderThatCannotBeUsed) {
    // The folder is not created, and write_installer must report that rather than make it.
    ScopedEnv missing(test::TEMP_FOLDER_VARIABLE, (temp_.path() / "missing").string());
    auto written = write("MZ");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), TEMPORARY_DIRECTORY_FAILED);
}

TEST_F(WriteInstallerTest, RefusesAVersionThatIsNotAPlainSemanticVersion) {
    // The version becomes part of a directory name and a file name, so slashes and dots in it
    // could lead elsewhere. Requiring a semantic version rules that out, and with it the
    // harmless-looking "v1.0.0" and an empty text.
    for (const char* version : {"1.0.0/../../x", "../1.0.0", "v1.0.0", ""}) {
        EXPECT_FALSE(write_installer(chain_of("MZ"), "Merrowin", version, InstallerSystem::Windows))
            << version;
    }
    expect_nothing_written();
}

// The next start removes what earlier updates left: only directories with the name write_installer
// gives them (whatever the version), not while they may still be in use, and never through a link.
TEST_F(WriteInstallerTest, LeftInstallersAreRemovedByTheirNameAlone) {
    namespace fs = std::filesystem;
    auto first = write("MZ one");
    auto second = write_installer(chain_of("MZ two"), "Merrowin", "2.0.0", InstallerSystem::Windows);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    const std::vector<std::string> not_ours = {
        "Other-1.0.0-updater-abc123",  "Merrowin-1.0.0-updater-abc12",  "Merrowin-1.0.0-updater-abc1234",
        "Merrowin--updater-abc123",    "Merrowin-1.0.0-updater-ab!123", "Merrowin-1.0.0-other-abc123",
        "Merrowin-1 0-updater-abc123", "merrowin-1.0.0-updater-abc123"};
    for (const auto& name : not_ours) fs::create_directories(temp_.path() / name);
    testing::write_file(temp_.path() / "Merrowin-1.0.0-updater-file00", "a file of that name");
    const fs::path outside = scratch_.path() / "kept.txt";
    testing::write_file(outside, "kept");
#ifndef _WIN32
    // A link inside one of ours goes with it, not its target; a link with our name is left.
    fs::create_symlink(outside, first->file.parent_path() / "link");
    fs::create_directory_symlink(scratch_.path(), temp_.path() / "Merrowin-1.0.0-updater-link00");
#endif

    remove_left_installers("Merrowin", std::chrono::system_clock::now() - LEFT_INSTALLER_AGE);
    EXPECT_TRUE(fs::exists(first->file)) << "just written: an installer may still read it";
    EXPECT_TRUE(fs::exists(second->file));

    remove_left_installers("Merrowin", std::chrono::system_clock::now() + std::chrono::minutes(1));
    EXPECT_FALSE(fs::exists(first->file.parent_path()));
    EXPECT_FALSE(fs::exists(second->file.parent_path()));
    for (const auto& name : not_ours) EXPECT_TRUE(fs::is_directory(temp_.path() / name)) << name;
    EXPECT_TRUE(fs::is_regular_file(temp_.path() / "Merrowin-1.0.0-updater-file00"));
    EXPECT_EQ(testing::read_file(outside), "kept");
#ifndef _WIN32
    EXPECT_TRUE(fs::is_symlink(temp_.path() / "Merrowin-1.0.0-updater-link00"));
#endif
}

}  // namespace
}  // namespace merrowin::updater
