/*
 * Assembles the compiled-in build values into one constant record and turns its web-app address
 * into a URL on request. Callers share the record by reference, while each URL request parses the
 * text afresh. The parser returns a bad address as an error; the accessor for the configured
 * address ends the program instead.
 */
#include "config/config.h"

#include <array>

#include "foundation/base/fatal.h"

namespace merrowin::config {
namespace {

constexpr std::array<std::string_view, 1> UPDATE_ENDPOINTS = {build::UPDATE_ENDPOINT};

constexpr AppConfig APP_CONFIG{
    .product_name = PRODUCT_NAME,
    .version = VERSION,
    .frontend_dist = build::FRONTEND_DIST,
    .updater = {.endpoints = UPDATE_ENDPOINTS,
                .pubkey = build::UPDATER_PUBKEY,
                .windows_install_mode = "passive"},
    .package = {.package_name = build::PACKAGE_NAME},
};

}  // namespace

const AppConfig& app_config() { return APP_CONFIG; }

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
