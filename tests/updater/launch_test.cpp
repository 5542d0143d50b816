// The whole update in a child process: check, download, verify, write, hand the package to the
// desktop's default handler (a recording one, set up through the XDG folders) and exit with 0.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_files.h"
#include "support/test_server.h"

namespace merrowin::updater {
namespace {

using testing::MinisignKey;
using testing::TempDir;
using testing::TestServer;

class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root() / "data/applications");
        std::filesystem::create_directories(root() / "config");
        std::filesystem::create_directories(root() / "tmp");
        std::filesystem::create_directories(root() / "home");
        // The script copies the package first, writes the path it was given to path.part, and
        // renames that to received-path last. The rename makes the name appear in one step, so
        // once received-path exists, both files are complete and the waiting test can read them.
        testing::write_file(root() / "record.sh",
                            "#!/bin/sh\ncp \"$1\" \"" + (root() / "received.deb").string() +
                                "\"\nprintf '%s' \"$1\" > \"" + (root() / "path.part").string() +
                                "\"\nmv \"" + (root() / "path.part").string() + "\" \"" +
                                received_path().string() + "\"\n");
        // The Exec line of the desktop entry names the script itself, so it needs the execute bit.
        std::filesystem::permissions(root() / "record.sh", std::filesystem::perms::owner_all);
        testing::write_file(
            root() / "data/applications/merrowin-recorder.desktop",
            "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (root() / "record.sh").string() +
                " %f\nMimeType=application/vnd.debian.binary-package;\n");
        // The desktop entry only says that the recorder can open the type. This list makes it the
        // default, ahead of a handler installed under /usr/share.
        testing::write_file(
            root() / "config/mimeapps.list",
            "[Default Applications]\napplication/vnd.debian.binary-package=merrowin-recorder.desktop\n");
    }

    [[nodiscard]] const std::filesystem::path& root() const { return dir_.path(); }
    [[nodiscard]] std::filesystem::path received_path() const { return root() / "received-path"; }
    [[nodiscard]] std::filesystem::path hook_marker() const { return root() / "hook-ran"; }

    // The signature is made over package, while the server delivers served. Equal strings give a
    // valid update, different ones a package that must fail verification.
    void publish(const std::string& package, const std::string& served) {
        auto file = root() / "package";
        testing::write_file(file, package);
        server_.serve("/package", 200, served, "application/octet-stream");
        server_.serve("/latest.json", 200,
                      nlohmann::json{{"version", "1.0.0"},
                                     {"url", server_.url("/package")},
                                     {"signature", key_.release_signature(file)}}
                          .dump());
    }

    // Runs the helper with only the environment the desktop lookup needs (and the sanitizers'
    // options a sanitizer build runs with).
    int run_update() {
        std::vector<std::string> variables{"XDG_DATA_HOME=" + (root() / "data").string(),
                                           "XDG_CONFIG_HOME=" + (root() / "config").string(),
                                           "XDG_DATA_DIRS=/usr/share",
                                           "XDG_CONFIG_DIRS=" + (root() / "config").string(),
                                           "TMPDIR=" + (root() / "tmp").string(),
                                           "HOME=" + (root() / "home").string(),
                                           "GIO_USE_VFS=local",
                                           std::string("PATH=") + std::getenv("PATH")};
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) variables.push_back(std::string(name) + "=" + value);
        }
        std::vector<char*> environment;
        for (auto& variable : variables) environment.push_back(variable.data());
        environment.push_back(nullptr);
        return testing::run({MERROWIN_LAUNCH_HELPER, server_.url("/latest.json"), key_.pubkey_setting(),
                             testing::TEST_CA_FILE, hook_marker().string()},
                            environment.data());
    }

    // The handler runs on its own after the helper has ended.
    [[nodiscard]] bool wait_for_handler() const {
        // A steady clock keeps the 30-second limit right even if the system time is changed
        // meanwhile.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(received_path())) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Declared before key_, whose initialiser uses its path; members are initialised in this order
    // and destroyed in reverse.
    TempDir dir_;
    MinisignKey key_{dir_.path(), "release"};
    TestServer server_;
};

TEST_F(LaunchTest, HandsTheVerifiedPackageToTheDefaultHandlerAndExits) {
    // The package must begin with the eight bytes "!<arch>\n" to be recognised as a Debian
    // package; the rest is filler.
    std::string package = "!<arch>\n" + std::string(100'000, 'p');
    publish(package, package);
    // If the helper failed, no handler would come, so stopping here avoids waiting out the
    // deadline.
    ASSERT_EQ(run_update(), 0);
    EXPECT_TRUE(std::filesystem::exists(hook_marker()));
    ASSERT_TRUE(wait_for_handler());

    std::filesystem::path handed = testing::read_file(received_path());
    EXPECT_EQ(handed.filename(), "Merrowin-1.0.0-installer.deb");
    // The expected layout is tmp/Merrowin-1.0.0-updater-<suffix>/Merrowin-1.0.0-installer.deb, so
    // two steps up from the file is the temporary folder.
    EXPECT_EQ(handed.parent_path().parent_path(), root() / "tmp");
    EXPECT_TRUE(handed.parent_path().filename().string().starts_with("Merrowin-1.0.0-updater-"));
    EXPECT_EQ(testing::read_file(root() / "received.deb"), package);
}

TEST_F(LaunchTest, ReturnsTheErrorAndLaunchesNothingWhenVerificationFails) {
    std::string package = "!<arch>\n" + std::string(100'000, 'p');
    // The eight extra bytes are not covered by the signature, while the manifest and its signature
    // stay well formed.
    publish(package, package + "tampered");
    EXPECT_EQ(run_update(), 3);
    EXPECT_FALSE(std::filesystem::exists(hook_marker()));
    // An empty folder shows that no installer was written, so there was no file to hand to a
    // handler.
    EXPECT_TRUE(std::filesystem::is_empty(root() / "tmp"));
    EXPECT_FALSE(std::filesystem::exists(received_path()));
}

}  // namespace
}  // namespace merrowin::updater
