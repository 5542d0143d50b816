/*
 * Feeds download events to the handlers and checks which files a fake host is asked to reveal. A
 * request records its path under the URL, and a finish takes that record out again and reveals a
 * file on success. Reveals happen on another thread, so a test must go through revealed() before
 * it compares paths. Every test gets its own temporary folder, host and table of pending
 * downloads.
 */
#include "lib/navigation/downloads.h"

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "support/captured_log.h"
#include "support/fake_host.h"

namespace merrowin::shell {
namespace {

using namespace std::chrono_literals;
using platform::DownloadDecision;
using testing::CapturedLog;
using testing::FakeHost;

class Downloads : public ::testing::Test {
protected:
    Downloads() {
        std::random_device random;
        // create_directory returns false when the name is taken, so the loop draws numbers until
        // it has made a folder itself. The destructor can then delete the whole folder without
        // touching one that was there before.
        do {
            dir = std::filesystem::temp_directory_path() / ("merrowin-dl-" + std::to_string(random()));
        } while (!std::filesystem::create_directory(dir));
    }
    ~Downloads() override { std::filesystem::remove_all(dir); }

    std::filesystem::path file(const std::string& name) {
        auto path = dir / name;
        std::ofstream(path) << "x";
        return path;
    }

    // Reveals run on the blocking pool; wait until `count` have happened.
    std::vector<std::filesystem::path> revealed(std::size_t count) {
        // The limit turns a missing reveal into a failed comparison instead of a hang: after 5 s
        // the caller gets whatever has arrived. The extra 50 ms once the count is reached lets a
        // surplus reveal show up.
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (host.revealed_paths().size() >= count) {
                std::this_thread::sleep_for(50ms);  // and no more than that
                return host.revealed_paths();
            }
            std::this_thread::sleep_for(5ms);
        }
        return host.revealed_paths();
    }

    std::filesystem::path dir;
    FakeHost host;
    PendingDownloads downloads;
};

TEST_F(Downloads, ASuccessfulDownloadIsRevealedAtItsPath) {
    auto path = file("report.pdf");
    EXPECT_EQ(handle_download_requested(downloads, {"https://app/report", path}), DownloadDecision::Allow);
    handle_download_finished(host, downloads,
                             {.url = "https://app/report", .path = std::nullopt, .success = true});
    EXPECT_EQ(revealed(1), std::vector{path}) << "a finish without a path reveals the recorded one";
    EXPECT_FALSE(downloads.take("https://app/report").has_value());
}

TEST_F(Downloads, OverlappingDownloadsOfOneUrl) {
    auto first = file("a.pdf");
    auto second = file("a (1).pdf");
    (void)handle_download_requested(downloads, {"https://app/a", first});
    (void)handle_download_requested(downloads, {"https://app/a", second});  // replaces the first entry
    handle_download_finished(host, downloads,
                             {.url = "https://app/a", .path = std::nullopt, .success = true});
    handle_download_finished(host, downloads, {.url = "https://app/a", .path = first, .success = true});
    // The first finish took the one entry, which held the second path, and the next brought its
    // own path. This one has neither, so two reveals remain.
    handle_download_finished(host, downloads,
                             {.url = "https://app/a", .path = std::nullopt, .success = true});
    auto paths = revealed(2);
    // Reveals may end in either order. Sorted, "a (1).pdf" comes before "a.pdf" because a space
    // sorts before a dot.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector{second, first}));
}

TEST_F(Downloads, UnknownUrlsFailuresAndVanishedFiles) {
    CapturedLog log;
    auto kept = file("kept.txt");
    handle_download_finished(host, downloads,
                             {.url = "https://app/never-seen", .path = kept, .success = true});
    handle_download_finished(host, downloads,
                             {.url = "https://app/never-seen", .path = std::nullopt, .success = true});
    (void)handle_download_requested(downloads, {"https://app/failed", file("failed.txt")});
    handle_download_finished(host, downloads,
                             {.url = "https://app/failed", .path = std::nullopt, .success = false});
    // A failed download loses its entry too, so a later finish for the same URL cannot pick up the
    // old path.
    EXPECT_FALSE(downloads.take("https://app/failed").has_value());

    (void)handle_download_requested(downloads, {"https://app/gone", dir / "gone.txt"});
    handle_download_finished(host, downloads,
                             {.url = "https://app/gone", .path = std::nullopt, .success = true});

    // Two reveals are expected from four finishes: the unknown URL that brought a path, and
    // gone.txt, which is attempted and then logged because no such file was made.
    auto paths = revealed(2);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector{dir / "gone.txt", kept}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[merrowin_desktop][WARN] could not reveal " +
                                                    (dir / "gone.txt").string() + ": No such file or directory"});
}

}  // namespace
}  // namespace merrowin::shell
