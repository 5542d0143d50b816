/*
 * Checks how claim_instance decides between becoming the primary instance and handing its data to
 * one already running. Lock and socket are files in the runtime folder, named from the identifier,
 * the session and the suffix "-sim" or "-sic", and several tests build those names themselves to
 * plant or remove files. In the handover tests the second claim runs on its own thread while the
 * test thread turns the GLib main context, which delivers the data to the first claim's listener.
 * The display variables belong to the whole process, so the fixture resets them before each of its
 * tests.
 */
#include "platform/core/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "platform/gtk/session_name.h"

namespace merrowin::platform {
namespace {

namespace fs = std::filesystem;

// GLib reads XDG_RUNTIME_DIR once, so every test here shares one temporary runtime folder and
// uses its own identifier. The log-on session is the X display ":41" unless a test says otherwise.
class SingleInstance : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the chosen name over the X's, so it needs a mutable string.
        std::string pattern = (fs::temp_directory_path() / "merrowin-si-XXXXXX").string();
        runtime_dir = ::mkdtemp(pattern.data());
        ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    }
    static void TearDownTestSuite() { fs::remove_all(runtime_dir); }
    // A test may leave another DISPLAY behind. WAYLAND_DISPLAY has to go as well: it wins over
    // DISPLAY in the session name, and the file names with ":41" below would no longer match.
    void SetUp() override {
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("DISPLAY", ":41", 1);
    }
    static inline fs::path runtime_dir;
};

using Claim = std::expected<std::variant<std::unique_ptr<InstanceLock>, HandedOver>, std::string>;

// False both for a handover and for an error, so callers that need to tell these apart look at the
// claim itself.
bool is_primary(const Claim& claim) {
    return claim.has_value() && std::holds_alternative<std::unique_ptr<InstanceLock>>(*claim);
}

TEST_F(SingleInstance, ASecondClaimHandsItsDataToTheFirst) {
    auto first = claim_instance("test.handover", "ignored");
    ASSERT_TRUE(is_primary(first)) << (first ? "" : first.error());
    // Also ends the loop below, so the data handed over must not be empty or the loop would go on
    // waiting.
    std::string received;
    std::get<std::unique_ptr<InstanceLock>>(*first)->listen([&](std::string_view data) { received = data; });

    // A default Claim already holds a value, a null InstanceLock pointer. It is the check for
    // HandedOver that proves the thread's claim came back.
    Claim second;
    // The explicit length keeps the trailing NUL: "/tmp|app|x" has 10 characters and the NUL is
    // the 11th. Without the length the string would stop before it, and the test would not show
    // that NUL bytes survive the handover.
    std::thread starter([&] { second = claim_instance("test.handover", std::string("/tmp|app|x\0", 11)); });
    while (received.empty()) g_main_context_iteration(nullptr, TRUE);
    // The thread writes second, so it may be read only after the join.
    starter.join();

    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
    EXPECT_EQ(received, std::string("/tmp|app|x\0", 11));
}

TEST_F(SingleInstance, DataOverTheBoundIsCutAndStillHandedOver) {
    auto first = claim_instance("test.long", "");
    ASSERT_TRUE(is_primary(first)) << (first ? "" : first.error());
    std::string received;
    std::get<std::unique_ptr<InstanceLock>>(*first)->listen([&](std::string_view data) { received = data; });

    std::string data(HANDOVER_MAX_SIZE + 1000, 'a');
    // Marks the last byte that still fits. The expected text ends in this 'z', so a cut one byte
    // early or late shows up.
    data[HANDOVER_MAX_SIZE - 1] = 'z';
    Claim second;
    std::thread starter([&] { second = claim_instance("test.long", data); });
    while (received.empty()) g_main_context_iteration(nullptr, TRUE);
    starter.join();

    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second)) << "never a second full instance";
    EXPECT_EQ(received, data.substr(0, HANDOVER_MAX_SIZE));
}

TEST(SingleInstanceSession, IsTheDisplayTheWindowsOpenOn) {
    struct Case {
        std::string_view wayland_display;
        std::string_view display;
        std::string_view name;
    };
    // For X, the screen number and a "unix" host are dropped and other hosts stay. For Wayland, a
    // socket path inside the runtime folder shrinks to its file name; elsewhere slashes and spaces
    // become underscores, so "../../x y" gives ".._.._x_y".
    const Case cases[] = {
        {"", ":0", ":0"},
        {"", ":0.0", ":0"},
        {"", "unix:0.1", ":0"},
        {"", ":1", ":1"},
        {"", "localhost:10.0", "localhost:10"},  // a forwarded display is not the local :10
        {"wayland-0", ":0", "wayland-0"},        // GTK opens Wayland first
        {"/run/user/1000/wayland-0", "", "wayland-0"},
        {"/elsewhere/wayland-0", "", "_elsewhere_wayland-0"},
        {"../../x y", "", ".._.._x_y"},  // a name in the folder, never a path
        {"", "", ""},
    };
    for (const auto& [wayland_display, display, name] : cases) {
        EXPECT_EQ(gtk::display_session_name(wayland_display, display, "/run/user/1000"), name)
            << "WAYLAND_DISPLAY=" << wayland_display << " DISPLAY=" << display;
    }
}

// A start from a terminal has XDG_SESSION_ID; one from a launcher that dropped it, or that named
// the screen as well, does not: both are the one log-on session on display :0.
TEST_F(SingleInstance, AStartWithoutTheSessionVariableHandsOverToOneWithIt) {
    ::setenv("XDG_SESSION_ID", "c2", 1);
    ::setenv("DISPLAY", ":0", 1);
    auto first = claim_instance("test.sessions", "");
    ASSERT_TRUE(is_primary(first)) << (first ? "" : first.error());
    EXPECT_TRUE(fs::is_regular_file(runtime_dir / "test.sessions-:0-sim"));
    std::string received;
    std::get<std::unique_ptr<InstanceLock>>(*first)->listen([&](std::string_view data) { received = data; });

    ::unsetenv("XDG_SESSION_ID");
    ::setenv("DISPLAY", ":0.0", 1);
    Claim second;
    // The display is now ":0.0", which reduces to ":0", so this claim meets the lock file checked
    // above.
    std::thread starter([&] { second = claim_instance("test.sessions", "second"); });
    while (received.empty()) g_main_context_iteration(nullptr, TRUE);
    starter.join();
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));

    ::setenv("DISPLAY", ":1", 1);
    EXPECT_TRUE(is_primary(claim_instance("test.sessions", ""))) << "another display is another session";
}

TEST_F(SingleInstance, TheRuntimeFolderMustBeTheUsersAlone) {
    struct Case {
        fs::perms mode;
        bool other_owner;
        bool accepted;
    };
    const Case cases[] = {
        {fs::perms::owner_all, false, true},
        {fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
             fs::perms::others_exec,
         false, true},
        {fs::perms::owner_all | fs::perms::group_all, false, false},
        {fs::perms::all, false, false},
        {fs::perms::all | fs::perms::sticky_bit, false, false},  // as /tmp is
        {fs::perms::owner_all, true, false},
    };
    // Gives each claim a fresh identifier, so that files left by an earlier case cannot decide a
    // later one.
    int n = 0;
    for (const auto& [mode, other_owner, accepted] : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << std::oct << static_cast<int>(mode) << " other owner " << other_owner);
        if (other_owner && ::geteuid() != 0) continue;  // only root can give the folder away
        fs::permissions(runtime_dir, mode);
        uid_t owner = other_owner ? ::geteuid() + 4242 : ::geteuid();
        // A group of -1 leaves the group as it is. Without root the owner is the caller's own id,
        // so the call changes nothing.
        ASSERT_EQ(::chown(runtime_dir.c_str(), owner, static_cast<gid_t>(-1)), 0);
        auto claim = claim_instance("test.private" + std::to_string(n++), "data");
        // Owner and mode are put back before the result is judged, because the folder is shared
        // with the next case and with the other tests.
        ASSERT_EQ(::chown(runtime_dir.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
        fs::permissions(runtime_dir, fs::perms::owner_all);
        EXPECT_EQ(claim.has_value(), accepted) << (claim ? "" : claim.error());
    }
}

TEST_F(SingleInstance, ALinkInPlaceOfTheLockIsNotFollowed) {
    // The target lies outside the runtime folder and does not exist, so opening the link with
    // creation allowed would make it appear.
    auto target = runtime_dir.parent_path() / (runtime_dir.filename().string() + "-link-target");
    fs::create_symlink(target, runtime_dir / "test.link-:41-sim");

    auto claim = claim_instance("test.link", "data");
    EXPECT_FALSE(claim.has_value());
    EXPECT_FALSE(fs::exists(target)) << "the lock was created through the link";
    fs::remove(target);
}

TEST_F(SingleInstance, LeftoversOfACrashedInstanceDoNotStopTheNextStart) {
    // A socket file nobody listens on and a lock file nobody holds.
    auto socket_path = runtime_dir / "test.crashed-:41-sic";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path.c_str());
    // bind creates the socket file, and closing the descriptor does not remove it. As listen was
    // not called, the file is left with nobody behind it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    std::FILE* lock = std::fopen((runtime_dir / "test.crashed-:41-sim").c_str(), "w");
    std::fclose(lock);

    auto claim = claim_instance("test.crashed", "data");
    EXPECT_TRUE(is_primary(claim)) << (claim ? "" : claim.error());
}

TEST_F(SingleInstance, AnUnreachableRunningInstanceLeavesThisOneAFullInstance) {
    auto first = claim_instance("test.unreachable", "");
    ASSERT_TRUE(is_primary(first));
    // The first claim is still alive, but the path that leads to it is gone.
    fs::remove(runtime_dir / "test.unreachable-:41-sic");

    auto second = claim_instance("test.unreachable", "data");
    EXPECT_TRUE(is_primary(second)) << "continues as a full instance instead of handing over";
}

}  // namespace
}  // namespace merrowin::platform
