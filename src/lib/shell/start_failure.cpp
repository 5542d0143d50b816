#include "lib/shell/start_failure.h"

#include <fmt/format.h>

#include "config/config.h"

namespace merrowin::shell {

platform::MessageBoxRequest webview_missing_box(bool norwegian, std::string_view detail) {
    std::string text =
        norwegian ? fmt::format(
                        "{0} kan ikke starte fordi Microsoft Edge WebView2 Runtime mangler eller ikke "
                        "kunne starte.\n\nInstaller WebView2 Runtime (Evergreen) fra {1} og start {0} "
                        "på nytt.\n\nFeil: {2}",
                        config::PRODUCT_NAME, WEBVIEW_DOWNLOAD_PAGE, detail)
                  : fmt::format(
                        "{0} cannot start because the Microsoft Edge WebView2 Runtime is missing or could "
                        "not start.\n\nInstall the WebView2 Runtime (Evergreen) from {1} and start {0} "
                        "again.\n\nError: {2}",
                        config::PRODUCT_NAME, WEBVIEW_DOWNLOAD_PAGE, detail);
    return platform::MessageBoxRequest{.title = std::string(config::PRODUCT_NAME),
                                       .text = std::move(text),
                                       .kind = platform::MessageKind::Error,
                                       .buttons = std::nullopt,
                                       .owner = std::nullopt};
}

platform::MessageBoxRequest start_failure_box(bool norwegian, std::string_view failure,
                                              const std::optional<std::filesystem::path>& log) {
    std::string text = norwegian ? fmt::format("{} kunne ikke starte.\n\n{}", config::PRODUCT_NAME, failure)
                                 : fmt::format("{} could not start.\n\n{}", config::PRODUCT_NAME, failure);
    if (log) {
        auto path = log->u8string();
        text += norwegian ? "\n\nLoggen: " : "\n\nThe log: ";
        text.append(path.begin(), path.end());
    }
    return platform::MessageBoxRequest{.title = std::string(config::PRODUCT_NAME),
                                       .text = std::move(text),
                                       .kind = platform::MessageKind::Error,
                                       .buttons = std::nullopt,
                                       .owner = std::nullopt};
}

}  // namespace merrowin::shell
