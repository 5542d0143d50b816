// The WebView2 environment factory against the real WebView2Loader.dll (copied beside this test, as
// beside the program). No runtime exists under Wine: whatever the loader answers, the failure
// reaches the host's start-up as an error naming the HRESULT, and the host reports the engine as
// missing.
#include "platform/win32/webview_seam.h"

#include <gtest/gtest.h>

#include "support/win32_child_process.h"
#include "platform/win32/win32_host.h"

namespace merrowin::platform::win32 {
namespace {

TEST(WebView2Environment, WithoutARuntimeTheFirstWindowFailsWithTheLoadersHresult) {
    auto folder = std::filesystem::temp_directory_path() / "merrowin-webview2-test";
    Win32Host host(webview2_environment_factory(folder.wstring()));
    auto ran = host.run([&]() -> std::expected<void, std::string> {
        WindowBuilder builder;
        builder.label = "main";
        builder.url = "https://app.example/";
        auto window = host.build_window(std::move(builder));
        if (!window) return std::unexpected(window.error());
        return {};
    });
    ASSERT_FALSE(ran) << "a window was built without a WebView2 Runtime";
    EXPECT_TRUE(ran.error().starts_with("the WebView2 Runtime is missing or could not start (HRESULT 0x"))
        << ran.error();
    EXPECT_TRUE(host.webview_engine_missing());
}

}  // namespace
}  // namespace merrowin::platform::win32
