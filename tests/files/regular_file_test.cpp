// Files the shell reads or appends to in the user's folders, with other things planted under their
// names: a FIFO that no one writes, a link to a device that reads without end, a link to another
// file, a folder.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "foundation/files/regular_file.h"
#include "support/test_environment.h"

namespace merrowin::files {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Binary mode keeps line ends as they are, so the sizes in the tests are exact on Windows too. The
// stream closes at the end of the statement.
void write_file(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Reads with a plain stream, so the results don't depend on the functions under test.
std::string read_back(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ReadRegularFile, ReadsUpToTheCapAndRefusesWhatIsNotARegularFile) {
    TempDir dir;
    write_file(dir.path() / "small", "{\"zoom\":1.25}");
    // The cap is inclusive: with a cap of 16, a file of 16 bytes is read and one of 17 is refused
    // whole, not cut short.
    write_file(dir.path() / "at-cap", std::string(16, 'x'));
    write_file(dir.path() / "past-cap", std::string(17, 'x'));
    write_file(dir.path() / "empty", "");
    fs::create_directory(dir.path() / "folder");

    EXPECT_EQ(read_regular_file(dir.path() / "small", 16), "{\"zoom\":1.25}");
    EXPECT_EQ(read_regular_file(dir.path() / "at-cap", 16), std::string(16, 'x'));
    // An empty file is a success with an empty string, which keeps it apart from a missing one.
    EXPECT_EQ(read_regular_file(dir.path() / "empty", 16), "");

    struct Case {
        fs::path path;
        ReadFailure failure;
    };
    std::vector<Case> cases = {
        {dir.path() / "none", ReadFailure::missing},
        {dir.path() / "past-cap", ReadFailure::too_large},
        {dir.path() / "folder", ReadFailure::not_a_regular_file},
    };
#ifndef _WIN32
    // Opening a FIFO for reading in the usual way blocks until someone writes, so a wrong order of
    // checks would hang here.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.path() / "zeros");
    // The link leads to a file that was read without trouble above, so it is refused for being a
    // link. The dangling one likewise counts as not regular, not as missing.
    fs::create_symlink(dir.path() / "small", dir.path() / "link");
    fs::create_symlink(dir.path() / "none", dir.path() / "dangling");
    cases.push_back({dir.path() / "fifo", ReadFailure::not_a_regular_file});
    cases.push_back({dir.path() / "zeros", ReadFailure::not_a_regular_file});
    cases.push_back({dir.path() / "link", ReadFailure::not_a_regular_file});
    cases.push_back({dir.path() / "dangling", ReadFailure::not_a_regular_file});
#endif
    for (const auto& [path, failure] : cases) {
        auto read = read_regular_file(path, 16);
        // This has to stop the test, because error() may only be used when there is no value.
        ASSERT_FALSE(read.has_value()) << path;
        EXPECT_EQ(read.error().failure, failure) << path << ": " << read.error().text;
    }
}

TEST(OpenRegularFileForAppend, AppendsToARegularFileAndCreatesAMissingOne) {
    TempDir dir;
    auto path = dir.path() / "Merrowin.log";
    auto created = open_regular_file_for_append(path);
    ASSERT_TRUE(created.has_value()) << created.error();
    EXPECT_EQ(created->size, 0u);
    std::fputs("one\n", created->file.get());
    // Closing the file writes out what is buffered, so the second open sees all four bytes.
    created->file.reset();

    auto again = open_regular_file_for_append(path);
    ASSERT_TRUE(again.has_value()) << again.error();
    // The size is the length found when opening, here the 4 bytes of "one\n".
    EXPECT_EQ(again->size, 4u);
    std::fputs("two\n", again->file.get());
    again->file.reset();
    EXPECT_EQ(read_back(path), "one\ntwo\n");
}

#ifndef _WIN32
TEST(OpenRegularFileForAppend, ALinkOrAFifoGivesWayToAFreshPrivateFileAndItsTargetIsUntouched) {
    TempDir dir;
    auto other = dir.path() / "other";
    write_file(other, "someone else's\n");
    // Others may read this file, so a change to owner-only access made through the link would show
    // in the mode.
    fs::permissions(other, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
    const auto other_mode = fs::status(other).permissions();

    auto make_link = [&](const fs::path& path) { fs::create_symlink(other, path); };
    auto make_fifo = [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
    auto make_device_link = [](const fs::path& path) { fs::create_symlink("/dev/null", path); };
    // The first element spells out the type, and the other two deduce the same one, which the list
    // needs.
    for (const auto& plant : {std::function<void(const fs::path&)>(make_link), std::function(make_fifo),
                              std::function(make_device_link)}) {
        auto path = dir.path() / "Merrowin.log";
        // Removes the file left by the round before; on a link, fs::remove takes away the link and
        // not its target.
        fs::remove(path);
        plant(path);
        auto opened = open_regular_file_for_append(path);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        EXPECT_EQ(opened->size, 0u);
        std::fputs("line\n", opened->file.get());
        opened->file.reset();
        // symlink_status doesn't follow links, so a link to a regular file would fail here.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(read_back(path), "line\n");
    }
    // Checked after all the rounds: neither the text nor the mode of the link's target has
    // changed.
    EXPECT_EQ(read_back(other), "someone else's\n");
    EXPECT_EQ(fs::status(other).permissions(), other_mode);
}
#endif

}  // namespace
}  // namespace merrowin::files
