#include "lib/shell/runtime_setup.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "config/config.h"
#include "foundation/files/stdio_file.h"
#include "foundation/log/log.h"
#include "lib/shell/start_failure.h"
#include "platform/core/runtime.h"
#include "platform/http/http_client.h"
#include "platform/http/response_body.h"
#include "platform/installer/private_directory.h"

namespace merrowin::shell {
namespace {

namespace http = platform::http;

// The runtime's bootstrapper is a few megabytes; nothing near this is a bootstrapper.
constexpr std::uint64_t INSTALLER_CAP = std::uint64_t{64} * 1024 * 1024;

std::string failure_headline(bool norwegian, const RuntimeSetupFailure& failure) {
    switch (failure.stage) {
        case RuntimeSetupStage::Download:
            return norwegian
                       ? fmt::format("WebView2 Runtime kunne ikke lastes ned: {}", failure.detail)
                       : fmt::format("The WebView2 Runtime could not be downloaded: {}", failure.detail);
        case RuntimeSetupStage::Verify:
            return norwegian ? fmt::format(
                                   "Installasjonsprogrammet for WebView2 Runtime ble ikke kjørt, fordi "
                                   "signaturen ikke kunne godkjennes: {}",
                                   failure.detail)
                             : fmt::format(
                                   "The WebView2 Runtime installer was not run, because its signature "
                                   "could not be accepted: {}",
                                   failure.detail);
        case RuntimeSetupStage::Install:
            return norwegian ? fmt::format("WebView2 Runtime kunne ikke installeres: {}", failure.detail)
                             : fmt::format("The WebView2 Runtime could not be installed: {}", failure.detail);
        case RuntimeSetupStage::StartAgain:
            return norwegian
                       ? fmt::format("WebView2 Runtime er installert, men {} kunne ikke starte på nytt: {}",
                                     config::PRODUCT_NAME, failure.detail)
                       : fmt::format("The WebView2 Runtime is installed, but {} could not start again: {}",
                                     config::PRODUCT_NAME, failure.detail);
    }
    return failure.detail;
}

std::expected<void, RuntimeSetupFailure> download_and_install(const RuntimeSetupSteps& steps) {
    auto installer = steps.download();
    if (!installer)
        return std::unexpected(RuntimeSetupFailure{RuntimeSetupStage::Download, installer.error()});
    auto installed = steps.install(*installer);
    // The installer has ended (or never ran): its folder is of no further use.
    std::error_code ignored;
    std::filesystem::remove_all(installer->parent_path(), ignored);
    if (!installed) {
        auto stage = installed.error().kind == platform::EngineInstallFailure::Unverified
                         ? RuntimeSetupStage::Verify
                         : RuntimeSetupStage::Install;
        return std::unexpected(RuntimeSetupFailure{stage, installed.error().text});
    }
    return {};
}

void show_failure(platform::Host& host, bool norwegian, const RuntimeSetupFailure& failure) {
    log::error(log::TARGET_SHELL, "{}", failure_headline(false, failure));
    host.message_box(runtime_setup_failed_box(norwegian, failure), [&host](bool) { host.end_process(1); });
}

}  // namespace

platform::MessageBoxRequest runtime_offer_box(bool norwegian, std::string_view detail) {
    std::string text =
        norwegian ? fmt::format(
                        "{0} kan ikke starte fordi Microsoft Edge WebView2 Runtime ikke er installert på "
                        "denne datamaskinen.\n\nVil du installere den nå? {0} laster den ned fra "
                        "Microsoft, installerer den for deg og starter så på nytt av seg selv; det "
                        "kan ta noen minutter. Du kan også installere den selv fra {2}.\n\nFeil: {1}",
                        config::PRODUCT_NAME, detail, WEBVIEW_DOWNLOAD_PAGE)
                  : fmt::format(
                        "{0} cannot start because the Microsoft Edge WebView2 Runtime is not installed "
                        "on this computer.\n\nInstall it now? {0} downloads it from Microsoft, installs "
                        "it for you and then starts again by itself; this can take a few minutes. You "
                        "can also install it yourself from {2}.\n\nError: {1}",
                        config::PRODUCT_NAME, detail, WEBVIEW_DOWNLOAD_PAGE);
    auto buttons = norwegian ? std::pair<std::string, std::string>("Installer nå", "Lukk")
                             : std::pair<std::string, std::string>("Install now", "Close");
    return platform::MessageBoxRequest{.title = std::string(config::PRODUCT_NAME),
                                       .text = std::move(text),
                                       .kind = platform::MessageKind::Error,
                                       .buttons = std::move(buttons),
                                       .owner = std::nullopt};
}

platform::MessageBoxRequest runtime_setup_failed_box(bool norwegian, const RuntimeSetupFailure& failure) {
    std::string by_hand;
    if (failure.stage == RuntimeSetupStage::StartAgain) {
        by_hand = norwegian ? fmt::format("Start {} på nytt selv.", config::PRODUCT_NAME)
                            : fmt::format("Start {} again yourself.", config::PRODUCT_NAME);
    } else {
        by_hand = norwegian
                      ? fmt::format("Installer WebView2 Runtime (Evergreen) selv fra {} og start {} på nytt.",
                                    WEBVIEW_DOWNLOAD_PAGE, config::PRODUCT_NAME)
                      : fmt::format(
                            "Install the WebView2 Runtime (Evergreen) yourself from {} and start {} "
                            "again.",
                            WEBVIEW_DOWNLOAD_PAGE, config::PRODUCT_NAME);
    }
    return platform::MessageBoxRequest{.title = std::string(config::PRODUCT_NAME),
                                       .text = failure_headline(norwegian, failure) + "\n\n" + by_hand,
                                       .kind = platform::MessageKind::Error,
                                       .buttons = std::nullopt,
                                       .owner = std::nullopt};
}

void offer_runtime_setup(platform::Host& host, bool norwegian, std::string detail, RuntimeSetupSteps steps) {
    host.main_thread().check();
    auto shared = std::make_shared<RuntimeSetupSteps>(std::move(steps));
    host.message_box(runtime_offer_box(norwegian, detail), [&host, norwegian, shared](bool install) {
        if (!install) host.end_process(1);
        log::info(log::TARGET_SHELL, "installing the WebView2 Runtime");
        asio::post(platform::runtime::long_work_pool(), [&host, norwegian, shared] {
            auto installed = download_and_install(*shared);
            host.post([&host, norwegian, shared, installed = std::move(installed)] {
                if (!installed) return show_failure(host, norwegian, installed.error());
                auto again = shared->start_again();
                if (!again)
                    return show_failure(host, norwegian, {RuntimeSetupStage::StartAgain, again.error()});
                log::info(log::TARGET_SHELL, "the WebView2 Runtime is installed; starting again");
                host.end_process(0);
            });
        });
    });
}

std::expected<std::filesystem::path, std::string> download_runtime_installer(const std::string& url,
                                                                             std::string_view file_name) {
    auto client = http::Client::create(
        {.user_agent = std::string(config::HTTP_PRODUCT_TOKEN),
         .extra_ca_file = std::filesystem::path(config::build::EXTRA_CA_FILE),
         .allow_plain_http = false,
         .time_limit = std::nullopt,
         .connect_time_limit = std::chrono::seconds(30),
         .stall_limit = http::StallLimit{.bytes_per_second = 1024, .window = std::chrono::seconds(30)}});
    if (!client) return std::unexpected(client.error());
    auto folder =
        platform::installer::create_private_temp_directory(fmt::format("{}-webview2-", config::PRODUCT_NAME));
    if (!folder) return std::unexpected(folder.error());
    auto file = *folder / std::string(file_name);
    files::StdioFile out = files::open_stdio_file(file, "wb");
    std::optional<std::string> refusal;
    if (!out) refusal = fmt::format("{} could not be written", file.string());
    std::uint64_t written = 0;
    http::ResponseHandlers handlers{
        .on_head =
            [&](const http::ResponseHead& head) {
                if (refusal) return false;
                if (head.status < 200 || head.status > 299) {
                    refusal = fmt::format("the server answered {}", http::status_text(head.status));
                } else if (http::content_length(head) > INSTALLER_CAP) {
                    refusal = fmt::format("the file is larger than {} bytes", INSTALLER_CAP);
                }
                return !refusal;
            },
        .on_data =
            [&](std::span<const std::uint8_t> piece) {
                written += piece.size();
                if (written > INSTALLER_CAP) {
                    refusal = fmt::format("the file is larger than {} bytes", INSTALLER_CAP);
                } else if (std::fwrite(piece.data(), 1, piece.size(), out.get()) != piece.size()) {
                    refusal = fmt::format("{} could not be written", file.string());
                }
                return !refusal;
            },
    };
    auto head = client->get(url, {}, handlers);
    // fclose flushes what is buffered, so its failure is a failed write too.
    if (out && std::fclose(out.release()) != 0 && !refusal)
        refusal = fmt::format("{} could not be written", file.string());
    if (!head && !refusal) refusal = head.error().description;
    if (refusal) {
        std::error_code ignored;
        std::filesystem::remove_all(*folder, ignored);
        return std::unexpected(std::move(*refusal));
    }
    return file;
}

}  // namespace merrowin::shell
