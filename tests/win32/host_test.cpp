// The Win32 host with real windows under Wine, a stand-in taking WebView2's place behind the
// environment interface: the registry of windows, the end of the loop, posted work, timers,
// message-box answers, the hand-over's focus and the controller that arrives after its window.
#include "platform/win32/win32_host.h"

#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "expected_dpi.h"
#include "fake_environment.h"
#include "platform/core/single_instance.h"
#include "platform/win32/message_box.h"
#include "platform/win32/network_watch.h"
#include "platform/win32/win32_window.h"

namespace merrowin::platform::win32 {
namespace {

// The tests lean on these numbers: 640 by 400 and the minimum of 320 by 200 are sizes before DPI
// scaling, and the size test multiplies them by the window's scale.
WindowBuilder builder(std::string label) {
    WindowBuilder built;
    built.label = std::move(label);
    built.url = "https://app.example/";
    built.title = "Merrowin";
    built.inner_size = Size{640, 400};
    built.min_inner_size = Size{320, 200};
    built.centered = true;
    return built;
}

// Both windows are made in the start function, and closing main sets off a chain: its close
// request posts a step, the step finds main gone and closes popup, and with no window left run()
// returns. If the loop ended with the first window instead, the second entry in steps would be
// missing.
TEST(Win32Host, WindowsAreFoundByLabelAndTheLoopEndsWithTheLast) {
    auto environment = std::make_shared<FakeEnvironment>();
    Win32Host host(factory_of(environment));
    std::vector<std::string> steps;
    auto ran = host.run([&]() -> std::expected<void, std::string> {
        auto main = host.build_window(builder("main"));
        if (!main) return std::unexpected(main.error());
        auto popup = host.build_window(builder("popup"));
        if (!popup) return std::unexpected(popup.error());
        // A refused label must leave the registry as it was: main is still found below, and popup
        // is still the window the chain closes.
        EXPECT_EQ(host.build_window(builder("popup")).error(), "a window labelled popup exists");
        EXPECT_EQ(host.build_window(builder("")).error(), "a window needs a label");
        EXPECT_EQ(host.find_window("main"), *main);
        EXPECT_EQ(host.find_window("other"), nullptr);
        // What follows a close request runs once the window is gone.
        (*main)->watch_events([&, popup = *popup](Window&, const WindowEvent& event) {
            if (!std::holds_alternative<WindowCloseRequested>(event)) return;
            steps.push_back("main close requested");
            host.post([&, popup] {
                steps.push_back(host.find_window("main") ? "main still open" : "main gone");
                popup->request_close();
            });
        });
        (*main)->request_close();
        return {};
    });
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(steps, (std::vector<std::string>{"main close requested", "main gone"}));
    EXPECT_EQ(host.find_window("popup"), nullptr);
}

TEST(Win32Host, TheWindowIsShownCentredAtItsSizeAndKeepsItsMinimum) {
    auto environment = std::make_shared<FakeEnvironment>();
    Win32Host host(factory_of(environment));
    std::shared_ptr<Window> window;
    ASSERT_TRUE(host.run([&]() -> std::expected<void, std::string> {
        window = *host.build_window(builder("main"));
        EXPECT_EQ(window->is_visible(), false) << "created hidden";
        host.post([&] {
            EXPECT_EQ(window->is_visible(), true) << "shown once the loop runs";
            HWND handle = static_cast<Win32Window&>(*window).handle();
            ASSERT_EQ(GetDpiForWindow(handle), expected_dpi());
            double scale = GetDpiForWindow(handle) / 96.0;
            EXPECT_EQ(window->physical_inner_size(), (PhysicalSize{static_cast<std::uint32_t>(640 * scale),
                                                                   static_cast<std::uint32_t>(400 * scale)}));
            RECT frame{};
            GetWindowRect(handle, &frame);
            MONITORINFO monitor{};
            monitor.cbSize = sizeof(monitor);
            GetMonitorInfoW(MonitorFromWindow(handle, MONITOR_DEFAULTTONEAREST), &monitor);
            EXPECT_LE(std::abs((frame.left + frame.right) - (monitor.rcWork.left + monitor.rcWork.right)), 1);
            EXPECT_LE(std::abs((frame.top + frame.bottom) - (monitor.rcWork.top + monitor.rcWork.bottom)), 1);

            // Asking for less than the minimum gives the minimum.
            SetWindowPos(handle, nullptr, 0, 0, 50, 50, SWP_NOMOVE | SWP_NOZORDER);
            EXPECT_EQ(window->physical_inner_size(), (PhysicalSize{static_cast<std::uint32_t>(320 * scale),
                                                                   static_cast<std::uint32_t>(200 * scale)}));
            window->request_close();
        });
        return {};
    }));
}

// A popup's requested position and size are logical pixels; one that asks for no position goes
// where Windows puts a new window, never to the middle of its monitor.
TEST(Win32Host, APopupIsPlacedWhereItAsksOrWhereWindowsPlacesNewWindows) {
    auto environment = std::make_shared<FakeEnvironment>();
    Win32Host host(factory_of(environment));
    ASSERT_TRUE(host.run([&]() -> std::expected<void, std::string> {
        auto asked = builder("popup-0");
        asked.centered = false;
        asked.position = Position{120, 80};
        asked.inner_size = Size{500, 300};
        auto placed = *host.build_window(std::move(asked));
        HWND handle = static_cast<Win32Window&>(*placed).handle();
        UINT dpi = GetDpiForWindow(handle);
        EXPECT_EQ(dpi, expected_dpi());
        EXPECT_EQ(placed->frame_position(), (PhysicalPosition{at_dpi(120, dpi), at_dpi(80, dpi)}));
        EXPECT_EQ(placed->physical_inner_size(),
                  (PhysicalSize{static_cast<std::uint32_t>(at_dpi(500, dpi)),
                                static_cast<std::uint32_t>(at_dpi(300, dpi))}));

        // Where the system puts the next new window: a window made just before and just after
        // the popup, each of the popup's style, takes the places on either side of it.
        auto default_place = [] {
            HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                         CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
            RECT frame{};
            GetWindowRect(probe, &frame);
            DestroyWindow(probe);
            return PhysicalPosition{frame.left, frame.top};
        };
        auto before = default_place();
        auto unplaced = builder("popup-1");
        unplaced.centered = false;
        auto popup = *host.build_window(std::move(unplaced));
        auto after = default_place();
        auto position = *popup->frame_position();
        EXPECT_TRUE((position.x >= before.x && position.x <= after.x && position.y >= before.y &&
                     position.y <= after.y))
            << position.x << "," << position.y << " not between " << before.x << "," << before.y << " and "
            << after.x << "," << after.y;
        EXPECT_EQ(popup->physical_inner_size(), (PhysicalSize{static_cast<std::uint32_t>(at_dpi(640, dpi)),
                                                              static_cast<std::uint32_t>(at_dpi(400, dpi))}));
        host.post([placed, popup] {
            placed->request_close();
            popup->request_close();
        });
        return {};
    }));
}

// The fake environment holds each request until deliver() is called, which lets the test choose
// when a controller arrives. One window is still open when its controller comes, the other is
// already closed.
TEST(Win32Host, CallsBeforeTheWebviewArrivesWaitForIt) {
    auto environment = std::make_shared<FakeEnvironment>();
    Win32Host host(factory_of(environment));
    std::shared_ptr<ControllerLog> first;
    std::shared_ptr<ControllerLog> second;
    ASSERT_TRUE(host.run([&]() -> std::expected<void, std::string> {
        auto built = builder("main");
        built.developer_tools = true;
        auto window = *host.build_window(std::move(built));
        auto closed_early = *host.build_window(builder("popup"));
        // Both requests are out as soon as the windows are built, before any controller exists.
        EXPECT_EQ(environment->requests.size(), 2u);
        EXPECT_TRUE(environment->requests[0].settings.developer_tools);
        // These calls succeed with no webview to carry them out. What they asked for shows up in
        // the controller's log after delivery.
        EXPECT_TRUE(window->load_url("https://app.example/later"));
        EXPECT_TRUE(window->set_zoom(1.5));
        // Closing popup is the trigger for the deliveries. They are posted rather than made in the
        // handler, so popup is gone by the time its controller arrives; the copy of window keeps
        // main reachable until then.
        closed_early->watch_events([&, window](Window&, const WindowEvent& event) {
            if (!std::holds_alternative<WindowCloseRequested>(event)) return;
            host.post([&, window] {
                // Requests are answered in the order they were made, so the first log belongs to
                // main and the second to popup.
                first = environment->deliver();
                second = environment->deliver();
                // Visibility and zoom are applied on arrival, but the navigation is held back
                // until finish_scripts().
                EXPECT_EQ(first->calls, (std::vector<std::string>{"visible", "zoom 1.500000"}))
                    << "no navigation before the start-up scripts are in";
                EXPECT_TRUE(second->scripts.empty());
                first->finish_scripts();
                // There is one navigation, to the later address: load_url() replaced the builder's
                // address before it was ever used.
                EXPECT_EQ(first->calls, (std::vector<std::string>{"visible", "zoom 1.500000",
                                                                  "navigate https://app.example/later"}));
                RECT client{};
                GetClientRect(static_cast<Win32Window&>(*window).handle(), &client);
                EXPECT_TRUE(EqualRect(&first->bounds, &client)) << "the webview fills the client area";
                window->reload();
                window->request_close();
            });
        });
        // The watcher has to be in place before this request, since everything the test checks
        // after it starts from that event.
        EXPECT_TRUE(closed_early->request_close());
        return {};
    }));
    EXPECT_EQ(first->calls.back(), "close") << "closed with its window";
    // Indexing back from end() reads the last entry but one, so the reload must come directly
    // before the close.
    EXPECT_EQ(first->calls.end()[-2], "reload");
    // A controller that arrives too late is closed and nothing else: it is given no visibility,
    // zoom or navigation.
    EXPECT_EQ(second->calls, (std::vector<std::string>{"close"})) << "its window was gone when it arrived";
}

// Four threads post 200 steps each while the loop runs. Order is checked within each thread's own
// posts, not between threads, as the interleaving of the four is up to the scheduler.
TEST(Win32Host, WorkPostedFromOtherThreadsRunsOnTheMainThreadInOrder) {
    auto environment = std::make_shared<FakeEnvironment>();
    Win32Host host(factory_of(environment));
    constexpr int THREADS = 4;
    constexpr int POSTS = 200;
    // Sized before any thread starts and written only by the posted steps. As those all run on the
    // main thread, the lists need no lock.
    std::vector<std::vector<int>> seen(THREADS);
    std::atomic<int> done{0};
    std::shared_ptr<Window> window;
    std::vector<std::thread> threads;
    ASSERT_TRUE(host.run([&]() -> std::expected<void, std::string> {
        // Assigned before the threads are started, so the step that closes the window finds it
        // set.
        window = *host.build_window(builder("main"));
        for (int t = 0; t < THREADS; ++t) {
            // t is copied because the loop goes on changing it, and the posted step copies both t
            // and i because it runs later than the iteration that made it.
            threads.emplace_back([&, t] {
                for (int i = 0; i < POSTS; ++i) {
                    host.post([&, t, i] {
                        host.main_thread().check();
                        seen[t].push_back(i);
                        // The last of the 800 steps closes the only window, so run() cannot return
                        // normally until every step has run.
                        if (++done == THREADS * POSTS) window->request_close();
                    });
                }
            });
        }
        return {};
    }));
    // The threads must be joined before their objects are destroyed, as destroying a joinable
    // std::thread ends the program.
    for (auto& thread : threads) thread.join();
    for (const auto& one : seen) {
        ASSERT_EQ(one.size(), static_cast<std::size_t>(POSTS));
        for (int i = 0; i < POSTS; ++i) EXPECT_EQ(one[i], i);
    }
}

// Windows does not promise an order among timers that are due together, so only each timer's
// single run on the main thread is checked, and that a timer set from a timer runs too.
TEST(Win32Host, TimersRunOnceOnTheMainThreadAfterTheyAreSet) {
    auto environment = std::make_shared<FakeEnvironment>();
    Win32Host host(factory_of(environment));
    std::vector<int> fired;
    ASSERT_TRUE(host.run([&]() -> std::expected<void, std::string> {
        auto window = *host.build_window(builder("main"));
        // Each timer holds a copy of this function, and with it the window, after the start
        // function's locals are gone. host and fired are outer variables and are used by
        // reference.
        auto fire = [&, window](int which) {
            host.main_thread().check();
            fired.push_back(which);
            // Closes on the third run whichever timer that is, so the test does not depend on the
            // order of the timers.
            if (fired.size() == 3) window->request_close();
        };
        host.after(std::chrono::milliseconds(0), [fire] { fire(0); });
        host.after(std::chrono::milliseconds(30), [&host, fire] {
            fire(30);
            // Named 40 for its total delay, 30 and then 10. It is set only once the 30 ms timer
            // has run.
            host.after(std::chrono::milliseconds(10), [fire] { fire(40); });
        });
        // Holds for the zero delay too: that timer also waits for the loop, which has not started
        // yet.
        EXPECT_TRUE(fired.empty()) << "a timer never runs inside after()";
        return {};
    }));
    // Sorting removes the order before the comparison. A timer that ran twice would still show:
    // runs of 0, 0 and 30 would close the window and fail to match.
    std::sort(fired.begin(), fired.end());
    EXPECT_EQ(fired, (std::vector<int>{0, 30, 40}));
}

// Clicks the button `id` of the task dialog titled `title` once it is up.
void answer_box_later(const wchar_t* title, int id) {
    // The thread is detached and keeps only the pointer, so title must outlive it; a string
    // literal does. #32770 is the window class of system dialogs.
    std::thread([title, id] {
        HWND box = nullptr;
        while ((box = FindWindowW(L"#32770", title)) == nullptr) Sleep(20);
        // Posted, not sent, so this thread ends without waiting for the dialog to handle the
        // click.
        PostMessageW(box, TDM_CLICK_BUTTON, id, 0);
    }).detach();
}

TEST(Win32Host, MessageBoxAnswersArriveOnTheMainThread) {
    auto environment = std::make_shared<FakeEnvironment>();
    Win32Host host(factory_of(environment));
    std::vector<bool> answers;
    ASSERT_TRUE(host.run([&]() -> std::expected<void, std::string> {
        auto window = *host.build_window(builder("main"));
        // Started before the box is asked for, which is fine because the helper polls until a
        // window with that title exists.
        answer_box_later(L"Host box test", SECOND_BUTTON_ID);
        // Asked from another thread, owned by the window.
        std::thread([&, window] {
            host.message_box(MessageBoxRequest{.title = "Host box test",
                                               .text = "Answer?",
                                               .kind = MessageKind::Info,
                                               .buttons = std::pair{std::string("Yes"), std::string("No")},
                                               .owner = "main"},
                             [&, window](bool first_button) {
                                 host.main_thread().check();
                                 answers.push_back(first_button);
                                 window->request_close();
                             });
        }).join();
        return {};
    }));
    // The helper clicks the second button, so the callback gets false, and exactly once.
    EXPECT_EQ(answers, std::vector<bool>{false});
}

// Typing goes to the page whenever the window comes forward: on its first show (before its webview
// arrived), when it is activated again (Alt+Tab, the taskbar), at a later start's hand-over, and
// when the update prompt that held it is answered.
TEST(Win32Host, TheKeyboardFocusGoesIntoThePageWheneverTheWindowComesForward) {
    auto environment = std::make_shared<FakeEnvironment>();
    Win32Host host(factory_of(environment));
    std::shared_ptr<ControllerLog> log;
    auto focused = [&] { return log->focus_moves; };
    std::thread user;
    int after_box = 0;
    ASSERT_TRUE(host.run([&]() -> std::expected<void, std::string> {
        auto window = *host.build_window(builder("main"));
        HWND frame = static_cast<Win32Window&>(*window).handle();
        // Runs once the window has been shown.
        host.post([&, window, frame] {
            EXPECT_EQ(GetFocus(), frame) << "shown and activated";
            log = environment->deliver();
            EXPECT_EQ(focused(), 1) << "the webview arrived while the frame had the focus";
            HWND bystander = CreateWindowExW(0, L"STATIC", L"Bystander", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                             0, 200, 100, nullptr, nullptr, nullptr, nullptr);
            SetForegroundWindow(bystander);
            EXPECT_NE(GetFocus(), frame);
            SetForegroundWindow(frame);
            EXPECT_EQ(focused(), 2) << "activated again";
            SetForegroundWindow(bystander);
            EXPECT_TRUE(window->set_focus());
            EXPECT_EQ(focused(), 3) << "handed over";
            DestroyWindow(bystander);

            host.message_box(MessageBoxRequest{.title = "Focus test",
                                               .text = "Update now?",
                                               .kind = MessageKind::Info,
                                               .buttons = std::pair{std::string("Yes"), std::string("No")},
                                               .owner = "main"},
                             [&, window](bool) {
                                 after_box = focused();
                                 window->request_close();
                             });
            user = std::thread([frame] {
                const ULONGLONG deadline = GetTickCount64() + 30'000;
                HWND box = nullptr;
                while (((box = FindWindowW(L"#32770", L"Focus test")) == nullptr || !IsWindowVisible(box)) &&
                       GetTickCount64() < deadline)
                    Sleep(20);
                if (box == nullptr) {
                    PostMessageW(frame, WM_CLOSE, 0, 0);
                    return;
                }
                DWORD_PTR ignored = 0;
                SendMessageTimeoutW(box, TDM_CLICK_BUTTON, FIRST_BUTTON_ID, 0, SMTO_NORMAL, 30'000, &ignored);
            });
        });
        return {};
    }));
    user.join();
    EXPECT_EQ(after_box, 4) << "back from the box";
}

// The box's thread must not need the main thread: the box is shown, answered and gone while the
// main thread serves no message at all, and only then does the answer arrive there.
TEST(Win32Host, ABoxAnswersWhileTheMainThreadIsBusyAndItsOwnerWaitsForIt) {
    auto environment = std::make_shared<FakeEnvironment>();
    Win32Host host(factory_of(environment));
    // Filled in by the clicker thread and read by the main thread only after it has joined that
    // thread, so the fields need no lock.
    struct Seen {
        bool shown = false;
        bool owner_disabled = false;
        bool centred_over_owner = false;
        bool clicked = false;
        bool gone = false;
    } seen;
    std::vector<bool> answers;
    bool owner_enabled_after = false;
    ASSERT_TRUE(host.run([&]() -> std::expected<void, std::string> {
        auto window = *host.build_window(builder("main"));
        HWND owner = static_cast<Win32Window&>(*window).handle();
        host.message_box(MessageBoxRequest{.title = "Busy owner test",
                                           .text = "Answer?",
                                           .kind = MessageKind::Info,
                                           .buttons = std::pair{std::string("Yes"), std::string("No")},
                                           .owner = "main"},
                         [&, window, owner](bool first_button) {
                             host.main_thread().check();
                             answers.push_back(first_button);
                             // Read inside the callback, so the owner must already be enabled
                             // again when the answer is delivered, not some time afterwards.
                             owner_enabled_after = IsWindowEnabled(owner) != FALSE;
                             window->request_close();
                         });
        // Runs after the step that shows the box, and holds the main thread until the box is gone.
        host.post([&, window, owner] {
            HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            // The watching and clicking happen on a second thread because the main thread sits in
            // a plain wait below. The calls made on the owner here only read its state and send it
            // no message, so they do not hang on the blocked thread.
            std::thread clicker([&, owner, done] {
                const ULONGLONG deadline = GetTickCount64() + 30'000;
                HWND box = nullptr;
                // Shown, so placed: the box is found by its title from its creation on.
                while (((box = FindWindowW(L"#32770", L"Busy owner test")) == nullptr ||
                        !IsWindowVisible(box)) &&
                       GetTickCount64() < deadline)
                    Sleep(20);
                // Tested again because the loop above also ends when the deadline passes, with a
                // box that is missing or still hidden.
                seen.shown = box != nullptr && IsWindowVisible(box);
                if (box != nullptr) {
                    seen.owner_disabled = IsWindowEnabled(owner) == FALSE;
                    RECT box_frame{};
                    RECT owner_frame{};
                    GetWindowRect(box, &box_frame);
                    GetWindowRect(owner, &owner_frame);
                    // The sums are twice the centres, so a difference of 2 means the centres may
                    // be one pixel apart in each direction.
                    seen.centred_over_owner = std::abs((box_frame.left + box_frame.right) -
                                                       (owner_frame.left + owner_frame.right)) <= 2 &&
                                              std::abs((box_frame.top + box_frame.bottom) -
                                                       (owner_frame.top + owner_frame.bottom)) <= 2;
                    DWORD_PTR ignored = 0;
                    // Sent with a time limit so that the result tells whether the box's own thread
                    // handled the click. A posted message would show only that it was queued.
                    seen.clicked = SendMessageTimeoutW(box, TDM_CLICK_BUTTON, FIRST_BUTTON_ID, 0, SMTO_NORMAL,
                                                       30'000, &ignored) != 0;
                    while (IsWindow(box) && GetTickCount64() < deadline) Sleep(20);
                    seen.gone = !IsWindow(box);
                }
                SetEvent(done);
            });
            // This wait dispatches no messages, which is what makes the main thread busy. A box
            // that needed it to be shown, answered or closed would get stuck here and leave
            // seen.gone false.
            EXPECT_EQ(WaitForSingleObject(done, 60'000), WAIT_OBJECT_0);
            // Joined before the handle is closed, because the thread's last act is to set that
            // event.
            clicker.join();
            CloseHandle(done);
            // A box that needed this thread is left unanswered: end the loop without it.
            if (!seen.gone) window->request_close();
        });
        return {};
    }));
    EXPECT_TRUE(seen.shown);
    EXPECT_TRUE(seen.owner_disabled) << "the box is modal for its window";
    EXPECT_TRUE(seen.centred_over_owner);
    EXPECT_TRUE(seen.clicked);
    EXPECT_TRUE(seen.gone) << "the box closed while the main thread was busy";
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_TRUE(owner_enabled_after) << "the window takes input again once its box is answered";
}

// The box has no owner window, so the system does not pass the window's activation on to it: the
// window does. Another window is brought forward first, so the box is seen taking the activation
// back, not keeping the one it had when it was shown.
TEST(Win32Host, ActivatingOrClickingAWindowThatABoxHoldsBringsTheBoxForward) {
    auto environment = std::make_shared<FakeEnvironment>();
    Win32Host host(factory_of(environment));
    struct Seen {
        bool shown = false;
        bool bystander_forward = false;
        bool box_forward_on_activation = false;
        bool box_forward_on_click = false;
    } seen;
    // Lives outside the start function so that it can be joined after run() returns. Here the main
    // thread keeps serving its loop while this thread plays the user.
    std::thread user;
    ASSERT_TRUE(host.run([&]() -> std::expected<void, std::string> {
        auto window = *host.build_window(builder("main"));
        window->show();
        HWND owner = static_cast<Win32Window&>(*window).handle();
        host.message_box(MessageBoxRequest{.title = "Activation test",
                                           .text = "Answer?",
                                           .kind = MessageKind::Info,
                                           .buttons = std::pair{std::string("Yes"), std::string("No")},
                                           .owner = "main"},
                         [window](bool) { window->request_close(); });
        user = std::thread([&seen, owner] {
            const ULONGLONG deadline = GetTickCount64() + 30'000;
            // All the waits share one deadline, so a slow step leaves less time for those after
            // it. The condition is tested once more after the loop, so even a wait that begins
            // past the deadline reports the true state.
            auto wait_for = [&](auto done) {
                while (!done() && GetTickCount64() < deadline) Sleep(20);
                return done();
            };
            HWND box = nullptr;
            seen.shown = wait_for([&] {
                box = FindWindowW(L"#32770", L"Activation test");
                return box != nullptr && IsWindowVisible(box);
            });
            if (!seen.shown) {
                // With no box there will be no answer to close the window, so the loop is ended
                // from here and the test fails on its expectations instead of hanging.
                PostMessageW(owner, WM_CLOSE, 0, 0);
                return;
            }
            // The window belongs to this thread, so this thread has to serve its messages, as
            // forward() does while it waits, and has to be the one that destroys it.
            HWND bystander = CreateWindowExW(0, L"STATIC", L"Bystander", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                             0, 200, 100, nullptr, nullptr, nullptr, nullptr);
            auto forward = [&](HWND target) {
                return wait_for([&] {
                    MSG message;
                    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
                    return GetForegroundWindow() == target;
                });
            };
            SetForegroundWindow(bystander);
            seen.bystander_forward = forward(bystander);
            // Activates the owner and then expects the box in front, not the owner: the window has
            // to pass the activation on.
            SetForegroundWindow(owner);
            seen.box_forward_on_activation = forward(box);
            // A click on the disabled window, as the system reports it to that window.
            SetForegroundWindow(bystander);
            if (forward(bystander)) {
                // The low word says where the pointer is and the high word which mouse message
                // caused this. For a disabled window the system reports HTERROR with the button
                // message, and the window gets no ordinary click.
                SendMessageW(owner, WM_SETCURSOR, reinterpret_cast<WPARAM>(owner),
                             MAKELPARAM(HTERROR, WM_LBUTTONDOWN));
                seen.box_forward_on_click = forward(box);
            }
            DestroyWindow(bystander);
            DWORD_PTR ignored = 0;
            // The answer reaches the callback on the main thread, closes the window and lets run()
            // return; the join below then makes seen ready to read.
            SendMessageTimeoutW(box, TDM_CLICK_BUTTON, FIRST_BUTTON_ID, 0, SMTO_NORMAL, 30'000, &ignored);
        });
        return {};
    }));
    user.join();
    EXPECT_TRUE(seen.shown);
    EXPECT_TRUE(seen.bystander_forward);
    EXPECT_TRUE(seen.box_forward_on_activation);
    EXPECT_TRUE(seen.box_forward_on_click);
}

TEST(Win32Host, AHandOverBringsTheMinimisedMainWindowBack) {
    auto environment = std::make_shared<FakeEnvironment>();
    Win32Host host(factory_of(environment));
    // The first claim must get the lock, since the later claim under the same name can be handed
    // over only while this one is held.
    auto claim = claim_instance("test.win32.host.handover", "");
    ASSERT_TRUE(claim && std::holds_alternative<std::unique_ptr<InstanceLock>>(*claim));
    std::shared_ptr<Window> main;
    bool in_send = false;
    // As the program wires it: the focus is posted, never run inside the sender's SendMessage.
    std::get<std::unique_ptr<InstanceLock>>(*claim)->listen([&](std::string_view) {
        // True when the listener runs inside a message that another thread sent and is still
        // waiting on. Posting the rest lets that sender go before the window is touched.
        in_send = InSendMessage() != FALSE;
        host.post([&] {
            main->unminimize();
            main->show();
            main->set_focus();
            EXPECT_EQ(main->is_minimized(), false);
            EXPECT_EQ(main->is_visible(), true);
            main->request_close();
        });
    });
    std::thread sender;
    ASSERT_TRUE(host.run([&]() -> std::expected<void, std::string> {
        main = *host.build_window(builder("main"));
        // Posted so that the window is minimised once the loop is running, and before the sender
        // starts, so the hand-over is sure to find it minimised.
        host.post([&] {
            ShowWindow(static_cast<Win32Window&>(*main).handle(), SW_MINIMIZE);
            EXPECT_EQ(main->is_minimized(), true);
            // The second claim needs its own thread: made on the main thread, its message would
            // not come from another thread and in_send would stay false.
            sender = std::thread([] {
                auto second = claim_instance("test.win32.host.handover", "Z:\\|app.exe");
                EXPECT_TRUE(second && std::holds_alternative<HandedOver>(*second));
            });
        });
        return {};
    }));
    sender.join();
    EXPECT_TRUE(in_send) << "the hand-over arrives inside the sender's SendMessage";
}

// The engine throttles a page it is told nobody sees: a minimised window's webview is hidden, also
// one that arrives while its window is minimised, and shown again however the window comes back.
TEST(Win32Host, TheWebviewIsHiddenWhileItsWindowIsMinimised) {
    auto environment = std::make_shared<FakeEnvironment>();
    Win32Host host(factory_of(environment));
    std::shared_ptr<ControllerLog> shown_first;
    std::shared_ptr<ControllerLog> minimised_first;
    ASSERT_TRUE(host.run([&]() -> std::expected<void, std::string> {
        auto main = *host.build_window(builder("main"));
        auto popup = *host.build_window(builder("popup-0"));
        host.post([&, main, popup] {
            HWND main_handle = static_cast<Win32Window&>(*main).handle();
            HWND popup_handle = static_cast<Win32Window&>(*popup).handle();
            shown_first = environment->deliver();
            // Without taking the activation, which other tests' windows may be waiting for.
            ShowWindow(popup_handle, SW_SHOWMINNOACTIVE);
            minimised_first = environment->deliver();
            ShowWindow(main_handle, SW_SHOWMINNOACTIVE);
            ShowWindow(main_handle, SW_SHOWNOACTIVATE);
            SetWindowPos(main_handle, nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            ShowWindow(main_handle, SW_SHOWMINNOACTIVE);
            ShowWindow(main_handle, SW_SHOWNOACTIVATE);
            ShowWindow(popup_handle, SW_SHOWNOACTIVATE);
            main->request_close();
            popup->request_close();
        });
        return {};
    }));
    EXPECT_EQ(shown_first->calls,
              (std::vector<std::string>{"visible", "hidden", "visible", "hidden", "visible", "close"}));
    EXPECT_EQ(minimised_first->calls, (std::vector<std::string>{"hidden", "visible", "close"}));
}

// Sets the user's app theme for one test, and puts back what was there.
class AppTheme {
public:
    explicit AppTheme(bool dark) {
        DWORD value = 0;
        DWORD size = sizeof(value);
        if (RegGetValueW(HKEY_CURRENT_USER, KEY, VALUE, RRF_RT_REG_DWORD, nullptr, &value, &size) ==
            ERROR_SUCCESS)
            earlier_ = value;
        set(dark);
    }
    ~AppTheme() {
        if (earlier_) {
            RegSetKeyValueW(HKEY_CURRENT_USER, KEY, VALUE, REG_DWORD, &*earlier_, sizeof(DWORD));
        } else {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, KEY, VALUE);
        }
    }
    AppTheme(const AppTheme&) = delete;
    AppTheme& operator=(const AppTheme&) = delete;
    void set(bool dark) {
        DWORD light = dark ? 0 : 1;
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, KEY, VALUE, REG_DWORD, &light, sizeof(light)),
                  ERROR_SUCCESS);
    }

private:
    static constexpr const wchar_t* KEY =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    static constexpr const wchar_t* VALUE = L"AppsUseLightTheme";
    std::optional<DWORD> earlier_;
};

// The colour the window paints its background with, drawn into a bitmap of our own.
COLORREF painted_background(HWND window) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, 4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ earlier = SelectObject(dc, bitmap);
    SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    COLORREF colour = GetPixel(dc, 1, 1);
    SelectObject(dc, earlier);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return colour;
}

bool is_dark(COLORREF colour) {
    return GetRValue(colour) + GetGValue(colour) + GetBValue(colour) < 3 * 0x80;
}

// Until the page paints, the window shows its background and the webview its own: both follow the
// app theme, the webview has its colour before it is first shown, and a theme change while the
// program runs reaches both.
TEST(Win32Host, TheWindowAndItsWebviewShowTheAppThemesBackgroundBeforeThePagePaints) {
    AppTheme theme(true);
    auto environment = std::make_shared<FakeEnvironment>();
    Win32Host host(factory_of(environment));
    std::shared_ptr<ControllerLog> log;
    ASSERT_TRUE(host.run([&]() -> std::expected<void, std::string> {
        auto main = *host.build_window(builder("main"));
        HWND handle = static_cast<Win32Window&>(*main).handle();
        COLORREF dark = painted_background(handle);
        EXPECT_TRUE(is_dark(dark)) << std::hex << dark;
        log = environment->deliver();
        EXPECT_EQ(log->background_when_shown, dark);

        theme.set(false);
        SendMessageW(handle, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
        COLORREF light = painted_background(handle);
        EXPECT_FALSE(is_dark(light)) << std::hex << light;
        EXPECT_EQ(log->background, light);
        main->request_close();
        return {};
    }));
}

// Reports of network changes from four threads, all posted before any of them runs: one reading
// of the network once they have settled. The first finds none, so nothing is called; the next
// burst finds one, and "back" runs once, on the main thread.
TEST(Win32Host, NetworkReportsAreGatheredAndOnlyAnAvailableNetworkCountsAsBack) {
    auto environment = std::make_shared<FakeEnvironment>();
    Win32Host host(factory_of(environment));
    std::unique_ptr<NetworkWatch> watch;
    int asked = 0;
    int backs = 0;
    bool available = false;
    // One burst is 4 times 25, or 100 reports. All reporters are joined before it returns, and it
    // runs on the main thread, so no reading can take place there until every report is in.
    std::function<void()> burst = [&] {
        std::vector<std::thread> reporters;
        for (int thread = 0; thread < 4; ++thread) {
            reporters.emplace_back([&] {
                for (int report = 0; report < 25; ++report) watch->changed();
            });
        }
        for (auto& reporter : reporters) reporter.join();
    };
    ASSERT_TRUE(host.run([&]() -> std::expected<void, std::string> {
        auto window = *host.build_window(builder("main"));
        // The first function is called when the network is back, the second reads whether it is
        // available. The first reading returns false and leaves backs at 0; the second returns
        // true, which raises backs to 1 and closes the window.
        watch = std::make_unique<NetworkWatch>(
            host,
            [&, window] {
                host.main_thread().check();
                ++backs;
                window->request_close();
            },
            [&] {
                host.main_thread().check();
                ++asked;
                // The old value is kept for the return, because the flag is switched on here for
                // the next reading. The burst is posted so that its reports come after this
                // reading has finished.
                bool now = available;
                if (!now) {
                    available = true;
                    host.post(burst);
                }
                return now;
            });
        burst();
        return {};
    }));
    // Released while the host it was given is still alive.
    watch.reset();
    // Two bursts make 200 reports but two readings. A reading for each report would push this
    // count far higher.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(backs, 1);
}

// As the shell wires it: a watch replaced while its report waits drops the report, and the host
// ends with a watch still registered.
TEST(Win32Host, AReplacedNetworkWatchDropsItsReportsAndTheHostEndsWithOneListening) {
    auto environment = std::make_shared<FakeEnvironment>();
    int backs = 0;
    {
        Win32Host host(factory_of(environment));
        ASSERT_EQ(host.network_watch(), nullptr);
        ASSERT_TRUE(host.run([&]() -> std::expected<void, std::string> {
            auto window = *host.build_window(builder("main"));
            host.on_network_back([&] { ++backs; });
            // Leaves a report waiting on the first watch. The next call replaces that watch before
            // the loop has had a chance to read the network.
            host.network_watch()->changed();
            host.on_network_back([&] { ++backs; });
            // Three settle times give a report that was not dropped time to be read and counted
            // before the window closes.
            host.after(NETWORK_SETTLE_TIME * 3, [window] { window->request_close(); });
            return {};
        }));
        ASSERT_NE(host.network_watch(), nullptr);
        // Printed, not expected: the system may refuse the registration, and the test holds either
        // way.
        std::printf("[ INFO     ] the system registration %s\n",
                    host.network_watch()->listening() ? "is in place" : "was refused");
    }
    EXPECT_EQ(backs, 0);
}

TEST(Win32Host, AnEnvironmentThatFailsFailsTheFirstWindow) {
    // The environment reports its failure at once, inside the call that asks for it, so
    // build_window() already has the error to return.
    Win32Host host(
        [](EnvironmentCreated created) { created(std::unexpected("no engine here (HRESULT 0x80070002)")); });
    auto ran = host.run([&]() -> std::expected<void, std::string> {
        auto window = host.build_window(builder("main"));
        // Handing the error on from the start function makes run() fail with the same text, which
        // is compared word for word below.
        if (!window) return std::unexpected(window.error());
        return {};
    });
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "no engine here (HRESULT 0x80070002)");
    EXPECT_TRUE(host.webview_engine_missing());
    // The loop can run again (the program's box waits in it), and the environment is not asked twice.
    bool ready_again = false;
    ASSERT_TRUE(host.run([&]() -> std::expected<void, std::string> {
        ready_again = true;
        // No window is open in this second run, so closing one cannot end the loop and a quit
        // message does. Going through a posted step and then a timer shows that both still work
        // after the failed run.
        host.post([&] { host.after(std::chrono::milliseconds(0), [&] { PostQuitMessage(0); }); });
        return {};
    }));
    EXPECT_TRUE(ready_again);
}

}  // namespace
}  // namespace merrowin::platform::win32
