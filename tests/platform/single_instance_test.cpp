#include "platform/core/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

namespace merrowin::platform {
namespace {

namespace fs = std::filesystem;

// GLib reads XDG_RUNTIME_DIR once, so every test here shares one temporary runtime folder and
// uses its own identifier.
class SingleInstance : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "merrowin-si-XXXXXX").string();
        runtime_dir = ::mkdtemp(pattern.data());
        ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    }
    static void TearDownTestSuite() { fs::remove_all(runtime_dir); }
    static inline fs::path runtime_dir;
};

using Claim = std::expected<std::variant<std::unique_ptr<InstanceLock>, HandedOver>, std::string>;

bool is_primary(const Claim& claim) {
    return claim.has_value() && std::holds_alternative<std::unique_ptr<InstanceLock>>(*claim);
}

TEST_F(SingleInstance, ASecondClaimHandsItsDataToTheFirst) {
    auto first = claim_instance("test.handover", "ignored");
    ASSERT_TRUE(is_primary(first)) << (first ? "" : first.error());
    std::string received;
    std::get<std::unique_ptr<InstanceLock>>(*first)->listen([&](std::string_view data) { received = data; });

    Claim second;
    std::thread starter([&] { second = claim_instance("test.handover", std::string("/tmp|app|x\0", 11)); });
    while (received.empty()) g_main_context_iteration(nullptr, TRUE);
    starter.join();

    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
    EXPECT_EQ(received, std::string("/tmp|app|x\0", 11));
}

TEST_F(SingleInstance, LeftoversOfACrashedInstanceDoNotStopTheNextStart) {
    // A socket file nobody listens on and a lock file nobody holds.
    auto socket_path = runtime_dir / "test.crashed-sic";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    std::FILE* lock = std::fopen((runtime_dir / "test.crashed-sim").c_str(), "w");
    std::fclose(lock);

    auto claim = claim_instance("test.crashed", "data");
    EXPECT_TRUE(is_primary(claim)) << (claim ? "" : claim.error());
}

TEST_F(SingleInstance, AnUnreachableRunningInstanceLeavesThisOneAFullInstance) {
    auto first = claim_instance("test.unreachable", "");
    ASSERT_TRUE(is_primary(first));
    fs::remove(runtime_dir / "test.unreachable-sic");

    auto second = claim_instance("test.unreachable", "data");
    EXPECT_TRUE(is_primary(second)) << "continues as a full instance instead of handing over";
}

}  // namespace
}  // namespace merrowin::platform
