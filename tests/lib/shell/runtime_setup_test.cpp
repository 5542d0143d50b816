// The runtime set-up's flow on the fake host, with steps of the test's own: the order of the
// steps, what each failure says, that a decline fetches nothing, and that the installer's folder
// goes once it has run. (The real steps run under Wine: tests/win32/runtime_setup_test.cpp.)
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "lib/shell/runtime_setup.h"
#include "platform/installer/private_directory.h"
#include "support/fake_host.h"

namespace merrowin {
namespace {

using namespace std::chrono_literals;
using platform::EngineInstallError;
using platform::EngineInstallFailure;

struct FlowCase {
    const char* name = "";
    bool download_fails = false;
    std::optional<EngineInstallError> install_error{};
    bool start_again_fails = false;
    // The steps taken, in order.
    std::vector<std::string> steps{};
    // The failure box says these; none when the shell starts again.
    std::vector<std::string> failure{};
};

void PrintTo(const FlowCase& c, std::ostream* out) {
    *out << c.name;
}

class RuntimeSetupFlow : public ::testing::Test {
protected:
    void SetUp() override {
        auto folder = platform::installer::create_private_temp_directory("merrowin-runtime-setup-test-");
        ASSERT_TRUE(folder) << folder.error();
        folder_ = *folder / "installer";
    }
    void TearDown() override { std::filesystem::remove_all(folder_.parent_path()); }

    // The steps of the case, recording what they were given.
    shell::RuntimeSetupSteps steps(const FlowCase& c) {
        return {
            .download = [this, c]() -> std::expected<std::filesystem::path, std::string> {
                record("download");
                if (c.download_fails)
                    return std::unexpected(std::string("the server answered 404 Not Found"));
                std::filesystem::create_directories(folder_);
                std::ofstream(folder_ / "setup.exe") << "bootstrapper";
                return folder_ / "setup.exe";
            },
            .install =
                [this, c](const std::filesystem::path& installer) -> std::expected<void, EngineInstallError> {
                record(std::filesystem::exists(installer) ? "install" : "install without the file");
                if (c.install_error) return std::unexpected(*c.install_error);
                return {};
            },
            .start_again = [this, c]() -> std::expected<void, std::string> {
                record("start again");
                if (c.start_again_fails) return std::unexpected(std::string("access denied"));
                return {};
            },
        };
    }

    // Plays the main loop, answering the offer with `install` and the failure box, if one comes,
    // until the flow ends the process: its status.
    int run(const FlowCase& c, bool install) {
        shell::offer_runtime_setup(host_, false, "the runtime is missing", steps(c));
        EXPECT_EQ(host_.boxes.size(), 1u);
        try {
            host_.boxes.at(0).answer(install);
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (std::chrono::steady_clock::now() < deadline) {
                host_.run_posted();
                if (host_.boxes.size() > 1) host_.boxes.back().answer(true);
                std::this_thread::sleep_for(1ms);
            }
        } catch (const testing::FakeHost::ProcessEnded& ended) {
            return ended.status;
        }
        ADD_FAILURE() << "the flow did not end the process";
        return -1;
    }

    void record(std::string step) {
        std::lock_guard lock(mutex_);
        taken_.push_back(std::move(step));
    }

    testing::FakeHost host_;
    // Where the download step puts the installer; the flow removes it after the install.
    std::filesystem::path folder_;
    std::mutex mutex_;
    std::vector<std::string> taken_;
};

TEST_F(RuntimeSetupFlow, DecliningFetchesNothingAndEndsWithOne) {
    EXPECT_EQ(run({.name = "declined"}, false), 1);
    EXPECT_TRUE(taken_.empty());
}

class RuntimeSetupStages : public RuntimeSetupFlow, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(RuntimeSetupStages, EachStepRunsOnlyAfterTheOneBeforeSucceededAndAFailureSaysWhichFailed) {
    const FlowCase& c = GetParam();
    const int status = run(c, true);
    EXPECT_EQ(taken_, c.steps);
    EXPECT_FALSE(std::filesystem::exists(folder_)) << "the installer's folder is left";
    if (c.failure.empty()) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(host_.boxes.size(), 1u);
        return;
    }
    EXPECT_EQ(status, 1);
    ASSERT_EQ(host_.boxes.size(), 2u);
    const auto& box = host_.boxes.back().box;
    EXPECT_EQ(box.kind, platform::MessageKind::Error);
    EXPECT_FALSE(box.buttons);
    for (const auto& part : c.failure)
        EXPECT_NE(box.text.find(part), std::string::npos) << part << " in\n" << box.text;
}

const std::string BY_HAND =
    "Install the WebView2 Runtime (Evergreen) yourself from "
    "https://developer.microsoft.com/microsoft-edge/webview2/ "
    "and start Merrowin again.";

INSTANTIATE_TEST_SUITE_P(
    Flow, RuntimeSetupStages,
    ::testing::Values(
        FlowCase{.name = "installed", .steps = {"download", "install", "start again"}},
        FlowCase{
            .name = "download_fails",
            .download_fails = true,
            .steps = {"download"},
            .failure = {"The WebView2 Runtime could not be downloaded: the server answered 404 Not Found",
                        BY_HAND}},
        FlowCase{
            .name = "unverified",
            .install_error = EngineInstallError{EngineInstallFailure::Unverified, "the file is not signed"},
            .steps = {"download", "install"},
            .failure = {"The WebView2 Runtime installer was not run, because its signature could not be "
                        "accepted: the file is not signed",
                        BY_HAND}},
        FlowCase{.name = "install_fails",
                 .install_error = EngineInstallError{EngineInstallFailure::Failed, "exit code 5"},
                 .steps = {"download", "install"},
                 .failure = {"The WebView2 Runtime could not be installed: exit code 5", BY_HAND}},
        FlowCase{.name = "start_again_fails",
                 .start_again_fails = true,
                 .steps = {"download", "install", "start again"},
                 .failure =
                     {"The WebView2 Runtime is installed, but Merrowin could not start again: access denied",
                      "Start Merrowin again yourself."}}),
    [](const ::testing::TestParamInfo<FlowCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace merrowin
