// When the webview engine is not installed and the system can install it (the WebView2 Runtime on
// Windows), the start-up failure box offers to do so: download the maker's installer, have its
// signature checked, run it, and start the shell again.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/engine_setup.h"
#include "platform/core/host.h"

namespace merrowin::shell {

// Where the set-up stopped.
enum class RuntimeSetupStage { Download, Verify, Install, StartAgain };

struct RuntimeSetupFailure {
    RuntimeSetupStage stage = RuntimeSetupStage::Download;
    std::string detail;
};

struct RuntimeSetupSteps {
    // Downloads the installer into a folder of its own: the file, or what went wrong. Blocking.
    std::function<std::expected<std::filesystem::path, std::string>()> download;
    // Checks and runs it (platform::EngineSetup::install with the expected signer). Blocking.
    std::function<std::expected<void, platform::EngineInstallError>(const std::filesystem::path&)> install;
    // Starts the shell again. Main thread.
    std::function<std::expected<void, std::string>()> start_again;
};

// The offer, in Norwegian or English; `detail` is the host's error text.
[[nodiscard]] platform::MessageBoxRequest runtime_offer_box(bool norwegian, std::string_view detail);
// What went wrong, and where to get the runtime by hand.
[[nodiscard]] platform::MessageBoxRequest runtime_setup_failed_box(bool norwegian,
                                                                   const RuntimeSetupFailure& failure);

// Shows the offer and ends the process once it is settled: with 0 when the shell was started
// again, with 1 when the user declined or a step failed (after a box that says which). The
// download and the install run on the long-work pool; the loop keeps serving meanwhile. Main thread.
void offer_runtime_setup(platform::Host& host, bool norwegian, std::string detail, RuntimeSetupSteps steps);

// Downloads `url` (https only) with the shell's HTTP client, its proxy and trust as for updates,
// into a new private folder, as `file_name`.
[[nodiscard]] std::expected<std::filesystem::path, std::string> download_runtime_installer(
    const std::string& url, std::string_view file_name);

}  // namespace merrowin::shell
