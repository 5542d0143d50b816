#include "config/config.h"

#include <array>

#include <nlohmann/json.hpp>

#include "foundation/base/fatal.h"

namespace merrowin::config {
namespace {

constexpr std::array<std::string_view, 1> UPDATE_ENDPOINTS = {build::UPDATE_ENDPOINT};

constexpr AppConfig APP_CONFIG{
    .product_name = PRODUCT_NAME,
    .version = VERSION,
    .identifier = APP_IDENTIFIER,
    .frontend_dist = build::FRONTEND_DIST,
    .dev_url = DEV_SERVER_URL,
    .updater = {.endpoints = UPDATE_ENDPOINTS,
                .pubkey = build::UPDATER_PUBKEY,
                .windows_install_mode = "passive"},
    .package = {.name = PRODUCT_NAME,
                .version = VERSION,
                .authors = "Merrowin AS",
                .description = "Merrowin desktop app",
                .package_name = build::PACKAGE_NAME},
};

}  // namespace

const AppConfig& app_config() { return APP_CONFIG; }

std::string updater_settings_json(const UpdaterSettings& settings) {
    nlohmann::ordered_json endpoints = nlohmann::ordered_json::array();
    for (auto endpoint : settings.endpoints) endpoints.push_back(endpoint);
    nlohmann::ordered_json json{
        {"endpoints", std::move(endpoints)},
        {"pubkey", settings.pubkey},
        {"windows", {{"installMode", settings.windows_install_mode}}},
    };
    return json.dump();
}

std::expected<url::Url, std::string> parse_web_app_url(std::string_view frontend_dist) {
    auto parsed = url::parse(frontend_dist);
    if (!parsed) return std::unexpected(std::string(WEB_APP_URL_NOT_A_URL));
    return std::move(*parsed);
}

url::Url web_app_url() {
    auto parsed = parse_web_app_url(app_config().frontend_dist);
    if (!parsed) fatal(parsed.error());
    return std::move(*parsed);
}

}  // namespace merrowin::config
