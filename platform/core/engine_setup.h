// Installing a webview engine that is not installed, with its maker's installer: on Windows the
// WebView2 Runtime's bootstrapper. Other systems install their engine with their packages and have
// nothing to offer here.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace merrowin::platform {

enum class EngineInstallFailure {
    // The installer's signature was refused, so it never ran.
    Unverified,
    // It could not be started, or it ended with a failure.
    Failed,
};

struct EngineInstallError {
    EngineInstallFailure kind = EngineInstallFailure::Failed;
    std::string text;
};

struct EngineSetup {
    // Checks the installer's signature, and that `signer` made it, and only then runs it for the
    // current user, asking nothing, and waits for it to end. Blocking: not on the main thread.
    std::function<std::expected<void, EngineInstallError>(const std::filesystem::path& installer,
                                                          std::string_view signer)>
        install;
    // Starts this program again, with the command line it was given. Main thread.
    std::function<std::expected<void, std::string>()> start_again;
};

// What can be done after the engine could not start: none when the engine is installed (however
// broken), when it is not the engine that is missing, or on a system with nothing to offer.
[[nodiscard]] std::optional<EngineSetup> engine_setup();

}  // namespace merrowin::platform
