// The shell's built-in configuration: the record handed to the host and the shell's own constants.
// Everything is compiled in; nothing here reads a file or the environment.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "config/build_settings.h"
#include "foundation/url/url.h"

namespace merrowin::config {

inline constexpr std::string_view PRODUCT_NAME = build::PRODUCT_NAME;
inline constexpr std::string_view VERSION = build::VERSION;
inline constexpr std::string_view APP_IDENTIFIER = build::APP_IDENTIFIER;

// The shell's own constants.
inline constexpr std::string_view WEB_APP_ORIGIN = build::WEB_APP_ORIGIN;
inline constexpr std::string_view API_BASE_URL = build::API_BASE_URL;
inline constexpr std::string_view HTTP_PRODUCT_TOKEN = build::HTTP_PRODUCT_TOKEN;
inline constexpr std::span<const std::string_view> IN_APP_DOMAINS = build::IN_APP_DOMAINS;
// Development and test builds; only they open the engine's developer tools.
inline constexpr bool DEVELOPMENT_BUILD = build::DEVELOPMENT_BUILD;

// The main window's label, compared by exact text wherever the main window is meant.
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

inline constexpr std::string_view WEB_APP_URL_NOT_A_URL =
    "build.frontendDist must be the URL of the Merrowin web app";

struct UpdaterSettings {
    std::span<const std::string_view> endpoints;
    std::string_view pubkey;
    std::string_view windows_install_mode;
};

struct PackageInfo {
    std::string_view package_name;
};

// The read-only record the host is built from.
struct AppConfig {
    std::string_view product_name;
    std::string_view version;
    std::string_view frontend_dist;  // the web-app URL, as text
    UpdaterSettings updater;
    PackageInfo package;
};

[[nodiscard]] const AppConfig& app_config();

// Parses a frontendDist value; anything that is not an absolute URL is refused with
// WEB_APP_URL_NOT_A_URL.
[[nodiscard]] std::expected<url::Url, std::string> parse_web_app_url(std::string_view frontend_dist);

// The configured web-app URL. Stops the program with WEB_APP_URL_NOT_A_URL if the build's value
// is not a URL (which the configure step already refuses).
[[nodiscard]] url::Url web_app_url();

}  // namespace merrowin::config
