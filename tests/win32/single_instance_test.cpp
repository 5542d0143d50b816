// The single-instance hand-over between real processes: the named mutex, the hidden window and
// WM_COPYDATA, under Wine.
#include "platform/core/single_instance.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "support/win32_child_process.h"
#include "platform/winapi/win32_text.h"

namespace merrowin::platform {
namespace {

using Claim = std::expected<std::variant<std::unique_ptr<InstanceLock>, HandedOver>, std::string>;

// Null stands for both an error and a claim that was handed over. The claim keeps ownership, so
// the pointer is good only while the claim lives.
InstanceLock* primary(const Claim& claim) {
    if (!claim || !std::holds_alternative<std::unique_ptr<InstanceLock>>(*claim)) return nullptr;
    return std::get<std::unique_ptr<InstanceLock>>(*claim).get();
}

std::filesystem::path helper() {
    return test::program_folder() / "win32_instance_helper.exe";
}

TEST(SingleInstance, ASecondProcessHandsItsDataToTheFirstAndEnds) {
    auto first = claim_instance("test.win32.handover", "");
    ASSERT_NE(primary(first), nullptr) << (first ? "" : first.error());
    std::vector<std::string> received;
    primary(first)->listen([&](std::string_view data) { received.emplace_back(data); });

    const std::string data = "Z:\\tmp|Z:\\tmp\\bin\\app.exe|app://open?x=1&y=\u00E6\u00F8\u00E5";
    // The quotes keep the data one argument. It must not end in a backslash, which would escape
    // the closing quote under the usual Windows argument rules.
    test::Child second(helper(), L"hand-over test.win32.handover \"" + win32::widen(data) + L"\"");
    ASSERT_TRUE(second.started());

    // A message sent by another process is delivered only while the thread that owns the window
    // serves messages, so this wait has to serve them or the child could hang in its send.
    EXPECT_EQ(test::wait_serving_messages(second), 0u) << "the second process ends with status 0";
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], data);
}

TEST(SingleInstance, HandOverWindowTakesOnlyBoundedMessagesOfItsId) {
    auto first = claim_instance("test.win32.window", "");
    ASSERT_NE(primary(first), nullptr);
    std::vector<std::string> received;
    primary(first)->listen([&](std::string_view data) { received.emplace_back(data); });
    HWND window = FindWindowW(L"test.win32.window-sic", L"test.win32.window-siw");
    ASSERT_NE(window, nullptr) << "class and title follow the identifier";

    // A longer message is cut to the limit, never dropped: the window is still focused.
    struct Case {
        ULONG_PTR id;
        std::string data;
        bool delivered;
    };
    const Case cases[] = {
        {HANDOVER_MESSAGE_ID, "Z:\\|app.exe", true},
        {HANDOVER_MESSAGE_ID, "", true},
        {HANDOVER_MESSAGE_ID, std::string(HANDOVER_MAX_SIZE, 'x'), true},
        {HANDOVER_MESSAGE_ID, std::string(HANDOVER_MAX_SIZE + 1, 'x'), true},
        {1543, "Z:\\|app.exe", false},
        {0, "", false},
    };
    // Clearing received each time makes its size 0 or 1 for this message alone.
    for (const auto& c : cases) {
        received.clear();
        // cbData counts the bytes without a terminator, so the empty string goes out with size 0.
        // lpData is not const, hence the cast.
        COPYDATASTRUCT message{.dwData = c.id,
                               .cbData = static_cast<DWORD>(c.data.size()),
                               .lpData = const_cast<char*>(c.data.data())};
        // SendMessageW returns only when the window procedure has answered, so received can be
        // checked at once.
        LRESULT answer = SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message));
        // The answer is 1 for a foreign id too: it says that the window took the message, not that
        // the listener was called.
        EXPECT_EQ(answer, 1) << c.id;
        EXPECT_EQ(received.size(), c.delivered ? 1u : 0u) << c.id << " " << c.data.size();
        if (c.delivered && !received.empty()) {
            // substr returns shorter data whole and cuts only the case of HANDOVER_MAX_SIZE + 1
            // bytes, by its last one.
            EXPECT_EQ(received[0], c.data.substr(0, HANDOVER_MAX_SIZE));
        }
    }
}

// Any process of the session can send the window anything: a message without its data block, or
// with a size but no data, is refused (FALSE) and reaches nobody, and the window goes on serving.
TEST(SingleInstance, HandOverWindowRefusesCopyDataWithoutItsData) {
    auto first = claim_instance("test.win32.malformed", "");
    ASSERT_NE(primary(first), nullptr) << (first ? "" : first.error());
    std::vector<std::string> received;
    primary(first)->listen([&](std::string_view data) { received.emplace_back(data); });
    HWND window = FindWindowW(L"test.win32.malformed-sic", L"test.win32.malformed-siw");
    ASSERT_NE(window, nullptr);

    COPYDATASTRUCT sized_without_data{.dwData = HANDOVER_MESSAGE_ID, .cbData = 4096, .lpData = nullptr};
    EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, 0), FALSE) << "no data block";
    EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&sized_without_data)), FALSE)
        << "a size without data";
    EXPECT_TRUE(received.empty());

    std::string data = "Z:\\|app.exe";
    COPYDATASTRUCT good{
        .dwData = HANDOVER_MESSAGE_ID, .cbData = static_cast<DWORD>(data.size()), .lpData = data.data()};
    EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&good)), 1);
    EXPECT_EQ(received, std::vector<std::string>{data});
}

TEST(SingleInstance, DataOverTheLimitIsCutAndStillHandedOver) {
    auto first = claim_instance("test.win32.long", "");
    ASSERT_NE(primary(first), nullptr) << (first ? "" : first.error());
    std::vector<std::string> received;
    primary(first)->listen([&](std::string_view data) { received.emplace_back(data); });

    // Only a length goes on the command line, and the helper makes the text itself.
    test::Child second(helper(),
                       L"hand-over-long test.win32.long " + std::to_wstring(HANDOVER_MAX_SIZE + 5000));
    ASSERT_TRUE(second.started());

    EXPECT_EQ(test::wait_serving_messages(second), 0u) << "handed over, not a second full instance";
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], std::string(HANDOVER_MAX_SIZE, 'x'));
}

// A window of the right class and title that does not take the message (it answers FALSE, as the
// default window procedure does): the data did not arrive, so this start carries on by itself.
TEST(SingleInstance, AWindowThatDoesNotTakeTheMessageIsNoHandOver) {
    // The test plays the first instance by hand, with the identifier plus -sim for the mutex, -sic
    // for the class and -siw for the title. All three must exist before the claim.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Local\\test.win32.refusing-sim");
    ASSERT_NE(mutex, nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"test.win32.refusing-sic";
    ASSERT_NE(RegisterClassExW(&window_class), 0);
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"test.win32.refusing-siw", WS_POPUP, 0, 0,
                                  0, 0, nullptr, nullptr, window_class.hInstance, nullptr);
    ASSERT_NE(window, nullptr);

    auto claim = claim_instance("test.win32.refusing", "Z:\\|app.exe");
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(*claim)) << "reported as handed over";

    // The window goes first, because a class cannot be unregistered while a window of it exists.
    DestroyWindow(window);
    UnregisterClassW(window_class.lpszClassName, window_class.hInstance);
    CloseHandle(mutex);
}

TEST(SingleInstance, ACrashedFirstInstanceDoesNotBlockTheNextStart) {
    test::Child crashed(helper(), L"crash test.win32.crashed");
    ASSERT_TRUE(crashed.started());
    // The child has ended before the claim is made, so the claim meets only what a dead process
    // leaves.
    ASSERT_EQ(crashed.wait(), 99u);

    auto claim = claim_instance("test.win32.crashed", "data");
    EXPECT_NE(primary(claim), nullptr) << (claim ? "handed over to a dead instance" : claim.error());
}

TEST(SingleInstance, WithNoInstanceRunningASecondProcessBecomesTheFirst) {
    test::Child alone(helper(), L"hand-over test.win32.alone data");
    ASSERT_TRUE(alone.started());
    // Status 10 stands apart from the 0 of a hand-over. Nothing is sent to this process, so a
    // plain wait is enough.
    EXPECT_EQ(alone.wait(), 10u);
}

}  // namespace
}  // namespace merrowin::platform
