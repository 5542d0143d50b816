// The window-state facility on real Win32 windows under Wine (the host with a stand-in webview
// environment): what the user left is what the next start shows.
#include "lib/window_state/window_state.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "expected_dpi.h"
#include "fake_environment.h"
#include "platform/win32/win32_host.h"
#include "platform/win32/win32_window.h"

namespace merrowin::platform::win32 {
namespace {

class Win32WindowState : public ::testing::Test {
protected:
    void SetUp() override {
        // Naming the folder after the running test keeps one test's saved state out of another's.
        folder_ = std::filesystem::temp_directory_path() /
                  ("merrowin-window-state-" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that was killed never reached TearDown, and its leftover file would be restored as
        // if this test had saved it.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    [[nodiscard]] std::filesystem::path file() const { return folder_ / ".window-state.json"; }

    // One start of the shell as far as the window goes: the main window built centred at
    // 640 × 400, restored, then `act` on it once the loop runs; it ends by closing the window,
    // and the state is saved as the program does on its way out.
    template <typename Act>
    void start(Act act) {
        Win32Host host(factory_of(std::make_shared<FakeEnvironment>()));
        shell::WindowState state(file());
        ASSERT_TRUE(host.run([&]() -> std::expected<void, std::string> {
            WindowBuilder builder;
            builder.label = "main";
            builder.url = "https://app.example/";
            builder.inner_size = Size{640, 400};
            builder.centered = true;
            auto window = host.build_window(std::move(builder));
            if (!window) return std::unexpected(window.error());
            state.window_ready(**window);
            host.post([&act, &host, window = *window] {
                HWND handle = static_cast<Win32Window&>(*window).handle();
                EXPECT_EQ(GetDpiForWindow(handle), expected_dpi());
                act(*window, handle);
                host.post([window] { window->request_close(); });
            });
            return {};
        }));
        state.save(host);
    }

    std::filesystem::path folder_;
};

// The monitor the window is on: its whole rectangle and its work area.
MONITORINFO monitor_of(HWND window) {
    MONITORINFO monitor{};
    // GetMonitorInfoW fails unless the structure's size is filled in first.
    monitor.cbSize = sizeof(monitor);
    // The nearest-monitor flag yields a monitor even for a window lying outside all of them.
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    return monitor;
}

bool centred_on_work_area(HWND window) {
    RECT frame{};
    GetWindowRect(window, &frame);
    RECT area = monitor_of(window).rcWork;
    // The sums of opposite edges are twice the centre, which avoids halving. The tolerance of 1
    // allows for an odd leftover pixel: on an area from 0 to 1024, a frame from 261 to 762 sums to
    // 1023 and passes, while one from 263 to 764 sums to 1027 and fails.
    return std::abs((frame.left + frame.right) - (area.left + area.right)) <= 1 &&
           std::abs((frame.top + frame.bottom) - (area.top + area.bottom)) <= 1;
}

TEST_F(Win32WindowState, TheFirstCloseWritesTheFile) {
    PhysicalSize built{};
    start([&](Window& window, HWND) { built = *window.physical_inner_size(); });
    UINT dpi = expected_dpi();
    EXPECT_EQ(built, (PhysicalSize{static_cast<std::uint32_t>(at_dpi(640, dpi)),
                                   static_cast<std::uint32_t>(at_dpi(400, dpi))}));
    ASSERT_TRUE(std::filesystem::exists(file()));
    auto saved = shell::WindowState(file()).cache();
    ASSERT_TRUE(saved.contains("main"));
    EXPECT_EQ(saved.at("main").width, built.width);
    EXPECT_EQ(saved.at("main").height, built.height);
    EXPECT_TRUE(saved.at("main").visible);
    EXPECT_TRUE(saved.at("main").decorated);
}

TEST_F(Win32WindowState, AMoveAndAResizeComeBack) {
    start([](Window& window, HWND) {
        window.move_frame({50, 40});
        // The size differs from the builder's 640 × 400, so finding it at the next start shows
        // that it was restored.
        window.set_physical_inner_size({500, 300});
    });
    start([](Window& window, HWND) {
        EXPECT_EQ(window.frame_position(), (PhysicalPosition{50, 40}));
        EXPECT_EQ(window.physical_inner_size(), (PhysicalSize{500, 300}));
        EXPECT_EQ(window.is_visible(), true);
    });
}

// Windows may end the process as soon as the window has answered the session's end, without a
// close or the end of the loop: the state is written then. A log-off that another program refused
// writes nothing.
TEST_F(Win32WindowState, ALogOffWritesTheStateBeforeTheProcessCanBeEnded) {
    start([&](Window& window, HWND handle) {
        window.move_frame({50, 40});
        window.set_physical_inner_size({500, 300});
        window.maximize();
        EXPECT_EQ(SendMessageW(handle, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
        SendMessageW(handle, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
        EXPECT_FALSE(std::filesystem::exists(file())) << "the session goes on";
        SendMessageW(handle, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        ASSERT_TRUE(std::filesystem::exists(file()));
        auto saved = shell::WindowState(file()).cache().at("main");
        EXPECT_TRUE(saved.maximized);
        EXPECT_EQ((PhysicalPosition{saved.prev_x, saved.prev_y}), (PhysicalPosition{50, 40}));
        EXPECT_EQ((PhysicalSize{saved.width, saved.height}), (PhysicalSize{500, 300}));
    });
}

TEST_F(Win32WindowState, MaximisedAtCloseOpensMaximisedAndUnmaximisesToTheEarlierPlace) {
    start([](Window& window, HWND) {
        window.move_frame({50, 40});
        window.set_physical_inner_size({500, 300});
        // Maximising comes last, so that the window has a normal place to go back to.
        window.maximize();
    });
    start([](Window& window, HWND handle) {
        EXPECT_EQ(window.is_maximized(), true);
        // Restoring has to lead to the place held before maximising, which the second start can
        // only know from the file.
        ShowWindow(handle, SW_RESTORE);
        EXPECT_EQ(window.frame_position(), (PhysicalPosition{50, 40}));
        EXPECT_EQ(window.physical_inner_size(), (PhysicalSize{500, 300}));
    });
}

TEST_F(Win32WindowState, APositionOnNoMonitorOpensCentredWithTheSavedSize) {
    // The previous position is off every monitor as well, so neither pair offers a usable place.
    // The stream is a temporary, closed at the end of this statement and so flushed before the
    // start reads the file.
    std::ofstream(file())
        << R"({"main":{"width":500,"height":300,"x":-30000,"y":-30000,"prev_x":-30000,)"
           R"("prev_y":-30000,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})";
    start([](Window& window, HWND handle) {
        EXPECT_EQ(window.physical_inner_size(), (PhysicalSize{500, 300}));
        EXPECT_TRUE(centred_on_work_area(handle));
    });
}

bool covers_its_monitor(HWND window) {
    RECT frame{};
    GetWindowRect(window, &frame);
    // This takes the whole monitor and not the work area, since a full-screen window also covers
    // the taskbar.
    RECT area = monitor_of(window).rcMonitor;
    return EqualRect(&frame, &area) != FALSE;
}

bool has_frame(HWND window) {
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared; a plain
    // non-zero test would accept a window with only a thin border.
    return (GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
}

TEST_F(Win32WindowState, FullScreenCoversTheMonitorLeavesToTheEarlierPlaceAndComesBack) {
    start([](Window& window, HWND handle) {
        window.move_frame({50, 40});
        window.set_physical_inner_size({500, 300});
        ASSERT_TRUE(window.set_fullscreen(true));
        EXPECT_TRUE(covers_its_monitor(handle));
        EXPECT_FALSE(has_frame(handle));
        EXPECT_EQ(window.is_fullscreen(), true);
        EXPECT_EQ(window.is_decorated(), true) << "still a decorated window, shown without its frame";
        ASSERT_TRUE(window.set_fullscreen(false));
        EXPECT_TRUE(has_frame(handle));
        EXPECT_EQ(window.frame_position(), (PhysicalPosition{50, 40}));
        EXPECT_EQ(window.physical_inner_size(), (PhysicalSize{500, 300}));
        // Going back to full screen makes that the state at close, which the file and the second
        // start are then checked for.
        window.set_fullscreen(true);
    });
    ASSERT_TRUE(shell::WindowState(file()).cache().at("main").fullscreen);
    start([](Window& window, HWND handle) {
        EXPECT_EQ(window.is_fullscreen(), true);
        EXPECT_TRUE(covers_its_monitor(handle));
        EXPECT_FALSE(has_frame(handle));
        ASSERT_TRUE(window.set_fullscreen(false));
        EXPECT_TRUE(has_frame(handle));
        EXPECT_EQ(window.is_fullscreen(), false);
    });
}

TEST_F(Win32WindowState, AWindowWithoutDecorationsKeepsItsInnerSizeAndComesBackWithout) {
    start([](Window& window, HWND handle) {
        window.set_physical_inner_size({500, 300});
        ASSERT_TRUE(window.set_decorated(false));
        EXPECT_FALSE(has_frame(handle));
        EXPECT_NE(GetWindowLongPtrW(handle, GWL_STYLE) & WS_POPUP, 0);
        EXPECT_EQ(window.is_decorated(), false);
        // The inner size stays at 500 × 300 while the frame goes, so it is the outer rectangle
        // that has to change.
        EXPECT_EQ(window.physical_inner_size(), (PhysicalSize{500, 300}));
    });
    EXPECT_FALSE(shell::WindowState(file()).cache().at("main").decorated);
    start([](Window& window, HWND handle) {
        EXPECT_EQ(window.is_decorated(), false);
        EXPECT_FALSE(has_frame(handle));
        EXPECT_EQ(window.physical_inner_size(), (PhysicalSize{500, 300}));
        // The same holds the other way: the frame is added around the inner area and takes nothing
        // from it.
        ASSERT_TRUE(window.set_decorated(true));
        EXPECT_TRUE(has_frame(handle));
        EXPECT_EQ(window.physical_inner_size(), (PhysicalSize{500, 300}));
    });
}

TEST_F(Win32WindowState, ACorruptFileIsANormalStart) {
    // The JSON breaks off where a value is due, so it cannot be parsed and the window opens as the
    // builder asked, centred.
    std::ofstream(file()) << "{\"main\": {\"width\": ";
    start([](Window& window, HWND handle) {
        EXPECT_EQ(window.is_visible(), true);
        EXPECT_TRUE(centred_on_work_area(handle));
    });
    EXPECT_TRUE(shell::WindowState(file()).cache().contains("main")) << "written afresh";
}

}  // namespace
}  // namespace merrowin::platform::win32
