/*
 * Pins the build's configured values and how they relate: the web app's URL to its origin, the API
 * base to its serialised form, and the product token to name and version. A change of version or
 * domain list has to be made here too.
 */
#include "config/config.h"

#include <gtest/gtest.h>

namespace merrowin::config {
namespace {

TEST(Config, WebAppOriginIsTheOriginOfTheWebAppUrl) {
    auto url = web_app_url();
    EXPECT_EQ(url.origin(), WEB_APP_ORIGIN);
    EXPECT_EQ(url.href(), app_config().frontend_dist) << "the first page is the URL as configured";
    EXPECT_EQ(url.path(), "/");
}

TEST(Config, ApiBaseUrlHasNoTrailingSlashAndBelongsToAHost) {
    // Callers can append a path that begins with a slash without doubling it.
    ASSERT_FALSE(API_BASE_URL.ends_with('/'));
    auto api = url::parse(API_BASE_URL);
    ASSERT_TRUE(api.has_value());
    EXPECT_TRUE(api->scheme() == "https" || api->scheme() == "http");
    EXPECT_EQ(api->href(), API_BASE_URL) << "the account text is already in serialised form";
}

TEST(Config, ProductValuesDeriveFromNameAndVersion) {
    EXPECT_EQ(PRODUCT_NAME, "Merrowin");
    EXPECT_EQ(VERSION, "0.2.0");
    EXPECT_EQ(HTTP_PRODUCT_TOKEN, "Merrowin-Desktop/0.2.0");
    EXPECT_EQ(app_config().package.package_name, "merrowin-desktop");
}

TEST(Config, InAppDomainsInOrder) {
    // Stops the test on a wrong size, since the lines below index both entries.
    ASSERT_EQ(IN_APP_DOMAINS.size(), 2u);
    EXPECT_EQ(IN_APP_DOMAINS[0], "idporten.no");
    EXPECT_EQ(IN_APP_DOMAINS[1], "altinn.no");
}

TEST(Config, FrontendDistThatIsNotAUrlIsRefusedWithTheFixedText) {
    // Among these are a relative path, a host without a scheme and a scheme without a host.
    for (std::string_view value : {"", "../dist", "app.merrowin.no", "https://"}) {
        auto parsed = parse_web_app_url(value);
        ASSERT_FALSE(parsed.has_value()) << value;
        EXPECT_EQ(parsed.error(), "build.frontendDist must be the URL of the Merrowin web app");
    }
    EXPECT_TRUE(parse_web_app_url("https://app.merrowin.no/").has_value());
}

}  // namespace
}  // namespace merrowin::config
