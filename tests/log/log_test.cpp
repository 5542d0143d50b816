#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>

#include "foundation/log/capped_file_sink.h"
#include "foundation/log/log.h"
#include "foundation/log/log_setup.h"
#include "support/captured_log.h"
#include "support/test_environment.h"

namespace merrowin::log {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

// Binary mode keeps line ends as they are on disk, so sizes compare exactly. A file that cannot be
// opened reads as empty.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// content is written out before the next open.
void write_file(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Writes one record straight to the sink, so the line's length is known exactly.
void sink_line(spdlog::sinks::sink& sink, std::string_view message) {
    // The record only views the message, so it must be logged while the caller's string is alive.
    spdlog::details::log_msg msg("t", spdlog::level::info, message);
    sink.log(msg);
}

// A formatter that writes the message alone, so a test controls each line's length exactly.
std::unique_ptr<spdlog::formatter> bare_formatter() {
    // The last argument is the line end. With it empty, a 10-byte message adds exactly 10 bytes,
    // so 39990 becomes 40000.
    return std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::utc, "");
}

// TZ for this process; nullptr removes it.
#ifdef _WIN32
constexpr const char* AHEAD_OF_UTC = "KIR-14";  // the C runtime's form: name and hours west of UTC
void set_time_zone(const char* zone) {
    // On Windows an empty value removes the variable.
    _putenv_s("TZ", zone ? zone : "");
    _tzset();
}
#else
constexpr const char* AHEAD_OF_UTC = "Pacific/Kiritimati";  // UTC+14
void set_time_zone(const char* zone) {
    if (zone) ::setenv("TZ", zone, 1); else ::unsetenv("TZ");
    ::tzset();
}
#endif

TEST(LogLine, FormatIsUtcWithTargetAndCapitalLevel) {
    // A zone ahead of UTC, just after local midnight: the line keeps the UTC date.
    const char* old_tz = std::getenv("TZ");
    // Copied, since changing TZ may invalidate the pointer from getenv; old_tz is afterwards only
    // tested for null.
    std::string saved = old_tz ? old_tz : "";
    set_time_zone(AHEAD_OF_UTC);

    struct Case {
        spdlog::level::level_enum level;
        const char* expected;
    };
    const Case cases[] = {
        {spdlog::level::info, "[2025-02-03][09:05:07][merrowin_desktop][INFO] Merrowin 0.2.0 started on windows\n"},
        {spdlog::level::warn, "[2025-02-03][09:05:07][merrowin_desktop][WARN] Merrowin 0.2.0 started on windows\n"},
        {spdlog::level::err, "[2025-02-03][09:05:07][merrowin_desktop][ERROR] Merrowin 0.2.0 started on windows\n"},
    };
    auto formatter = line_formatter();
    for (const auto& c : cases) {
        spdlog::details::log_msg msg("merrowin_desktop", c.level, "Merrowin 0.2.0 started on windows");
        // The constructor stamps the record with the current time, so a fixed one replaces it.
        msg.time = std::chrono::system_clock::from_time_t(1738573507);  // 2025-02-03 09:05:07 UTC
        spdlog::memory_buf_t out;
        formatter->format(msg, out);
        EXPECT_EQ(std::string(out.data(), out.size()), c.expected);
    }

    spdlog::details::log_msg midnight("t", spdlog::level::info, "x");
    // Taking off 9 h 5 min 7 s gives midnight UTC, 1738540800; adding 10 h and 60 s gives 10:01:00
    // UTC on the same day. A formatter using local time would print 2025-02-04 here.
    midnight.time = std::chrono::system_clock::from_time_t(1738573507 - 9 * 3600 - 5 * 60 - 7 + 10 * 3600 + 60);
    spdlog::memory_buf_t out;
    formatter->format(midnight, out);  // 10:01 UTC is already 00:01 the next day in UTC+14
    EXPECT_TRUE(std::string(out.data(), out.size()).starts_with("[2025-02-03][10:01:00]"));

    // An unset TZ is removed again rather than left empty, because on POSIX systems an empty TZ
    // means UTC, not the system's own zone.
    set_time_zone(old_tz ? saved.c_str() : nullptr);
}

TEST(LogFilter, DebugIsDroppedAndLinesAreWhole) {
    testing::CapturedLog captured;
    debug("merrowin_desktop", "not {}", "written");
    info("merrowin_desktop::session", "saved the login");
    warn("merrowin_desktop", "a\nb");
    EXPECT_FALSE(enabled(Level::Debug));
    // Two entries for three calls: the debug call leaves nothing, and the newline inside a message
    // does not split its record.
    EXPECT_EQ(captured.lines(), (std::vector<std::string>{"[merrowin_desktop::session][INFO] saved the login",
                                                          "[merrowin_desktop][WARN] a\nb"}));
}

TEST(LogFilter, ThreadsNeverInterleaveWithinALine) {
    testing::CapturedLog captured;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) info("t", "{}", std::string(100, static_cast<char>('a' + t)));
        });
    }
    // All writers must be done before the lines are counted: 4 threads of 200 make 800.
    for (auto& thread : threads) thread.join();
    auto lines = captured.lines();
    ASSERT_EQ(lines.size(), 800u);
    for (const auto& line : lines) {
        // The last 100 characters are the message without its prefix. Each thread repeats one
        // letter, so a second letter among them means two writes were mixed. A line shorter than
        // 100 makes substr throw, which also fails the test.
        auto message = line.substr(line.size() - 100);
        EXPECT_EQ(message, std::string(100, message[0]));
    }
}

TEST(CappedFile, GrowsToTheLimitThenStartsAfresh) {
    TempDir dir;
    auto path = dir.path() / "Merrowin.log";

    struct Case {
        std::size_t existing;
        std::size_t line;
        std::size_t expected_size;
        bool old_content_kept;
    };
    const Case cases[] = {
        {39990, 10, 40000, true},  // fits exactly
        {39990, 20, 20, false},    // would pass the limit: the file starts afresh with the line
        {0, 40010, 40010, false},  // a longer line goes whole into a fresh file
        {100, 40010, 40010, false},
    };
    for (const auto& c : cases) {
        write_file(path, std::string(c.existing, 'o'));
        auto sink = CappedFileSink::open(path);
        ASSERT_TRUE(sink.has_value()) << sink.error();
        (*sink)->set_formatter(bare_formatter());
        sink_line(**sink, std::string(c.line, 'n'));
        // Read while the sink is still open and without a flush call, so the line must have
        // reached the file by the time log returns.
        auto content = read_file(path);
        EXPECT_EQ(content.size(), c.expected_size) << c.existing << "+" << c.line;
        EXPECT_EQ(content.starts_with("oo"), c.old_content_kept) << c.existing << "+" << c.line;
    }
}

TEST(CappedFile, AFullFileAtStartBeginsEmptyAndASmallerOneIsAppendedTo) {
    TempDir dir;
    auto path = dir.path() / "Merrowin.log";
    for (std::size_t existing : {40000u, 45000u}) {
        write_file(path, std::string(existing, 'o'));
        // The sink is dropped at once and no line is written, so the size shows what opening alone
        // does. A file of exactly 40000 bytes already counts as full here.
        ASSERT_TRUE(CappedFileSink::open(path).has_value());
        EXPECT_EQ(fs::file_size(path), 0u);
    }
    write_file(path, "kept\n");
    ASSERT_TRUE(CappedFileSink::open(path).has_value());
    EXPECT_EQ(read_file(path), "kept\n");
}

// (On Windows the file takes its access list from the user's own application-data folder.)
#ifndef _WIN32
TEST(CappedFile, OnlyItsUserMayReadOrWriteIt) {
    TempDir dir;
    auto path = dir.path() / "Merrowin.log";
    auto mode = [&] { return fs::status(path).permissions() & fs::perms::all; };
    // With a mask of 0 no right is taken away at creation, so the owner-only mode has to come from
    // the sink itself.
    mode_t old_mask = ::umask(0);  // the widest a process could ask for

    auto created = CappedFileSink::open(path);
    ASSERT_TRUE(created.has_value()) << created.error();
    EXPECT_EQ(mode(), fs::perms::owner_read | fs::perms::owner_write) << "a new file";
    created->reset();

    fs::permissions(path, fs::perms::all);
    ASSERT_TRUE(CappedFileSink::open(path).has_value());
    EXPECT_EQ(mode(), fs::perms::owner_read | fs::perms::owner_write)
        << "a file an older version left open to all";

    write_file(path, std::string(100, 'o'));
    fs::permissions(path, fs::perms::all);
    // The limit is lowered to 100, so the 100 bytes just written fill the file and it must start
    // afresh, without keeping its wide rights.
    auto sink = CappedFileSink::open(path, 100);
    ASSERT_TRUE(sink.has_value()) << sink.error();
    (*sink)->set_formatter(bare_formatter());
    sink_line(**sink, "started afresh");
    EXPECT_EQ(read_file(path), "started afresh");
    EXPECT_EQ(mode(), fs::perms::owner_read | fs::perms::owner_write) << "a file started afresh";
    ::umask(old_mask);
}

// An append-only file (chattr +a) takes lines but refuses a change of rights, even to root.
TEST(CappedFile, AnExistingFileWhoseRightsCannotBeChangedIsStillOpened) {
    TempDir dir;
    auto path = dir.path() / "Merrowin.log";
    write_file(path, "kept\n");
    auto set_append_only = [&](bool on) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                    (flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL,
                     ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        if (fd >= 0) ::close(fd);
        return done;
    };
    if (!set_append_only(true)) GTEST_SKIP() << "the file system or the user cannot mark a file append-only";
    struct Unmark {
        std::function<bool(bool)> set;
        ~Unmark() { set(false); }
    } unmark{set_append_only};
    ASSERT_NE(::chmod(path.c_str(), 0600), 0) << "the file's rights can still be changed";

    auto sink = CappedFileSink::open(path);
    ASSERT_TRUE(sink.has_value()) << sink.error();
    (*sink)->set_formatter(bare_formatter());
    sink_line(**sink, "appended");
    EXPECT_EQ(read_file(path), "kept\nappended");
}
#endif

#ifdef _WIN32
// A viewer or a scanner holds the log without delete sharing, so the full file cannot be removed:
// it is emptied in place, at start and while running, and keeps its cap.
TEST(CappedFile, KeepsItsCapWhileAnotherProgramHoldsTheFile) {
    TempDir dir;
    auto path = dir.path() / "Merrowin.log";
    write_file(path, std::string(40000, 'o'));
    HANDLE viewer = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    struct Closer {
        HANDLE handle;
        ~Closer() { ::CloseHandle(handle); }
    } closer{viewer};
    ASSERT_FALSE(::DeleteFileW(path.c_str())) << "the other handle lets the file be deleted";

    auto sink = CappedFileSink::open(path, 100);
    ASSERT_TRUE(sink.has_value()) << sink.error();
    EXPECT_EQ(fs::file_size(path), 0u) << "a full file at start";
    (*sink)->set_formatter(bare_formatter());
    sink_line(**sink, std::string(60, 'a'));
    sink_line(**sink, std::string(60, 'b'));
    EXPECT_EQ(read_file(path), std::string(60, 'b')) << "a file that filled while running";
    sink_line(**sink, std::string(30, 'c'));
    EXPECT_EQ(read_file(path), std::string(60, 'b') + std::string(30, 'c'));
}
#endif

TEST(StartLogging, CreatesTheFolderOrReportsWhyNot) {
    TempDir dir;
    auto folder = dir.path() / "no.merrowin.desktop" / "logs";
    ASSERT_TRUE(start_logging(folder, "Merrowin.log").has_value());
    info("merrowin_desktop", "hello");
    // Replaces the installed log before the file is read and before the temporary folder goes
    // away.
    install({});
    auto content = read_file(folder / "Merrowin.log");
    EXPECT_TRUE(content.ends_with("[merrowin_desktop][INFO] hello\n")) << content;

    write_file(dir.path() / "file", "");
    // A plain file stands where the parent folder should be, so creating the folder fails whatever
    // rights the user has.
    auto failed = start_logging(dir.path() / "file" / "logs", "Merrowin.log");
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find("could not create"), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace merrowin::log
