// One running instance per user session. The first start holds a lock and listens for hand-overs;
// a later start hands its data to it and ends.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace merrowin::platform {

inline constexpr std::uint32_t HANDOVER_MESSAGE_ID = 1542;
// Hand-over data is untrusted: a sender cuts its data to this bound, and a receiver never passes on
// more than this.
inline constexpr std::size_t HANDOVER_MAX_SIZE = 64 * 1024;

// Held by the running instance for its whole life.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;
    // Starts delivering hand-overs to `receive` on the main thread, once the event loop runs.
    virtual void listen(std::function<void(std::string_view data)> receive) = 0;
};

struct HandedOver {};

// Claims the instance named by `identifier` in this log-on session. When another instance runs
// and takes the hand-over, gives HandedOver after `data` (cut to HANDOVER_MAX_SIZE) has been
// delivered. When the other instance cannot be reached, this start continues as a full instance,
// without a hand-over endpoint of its own. Fails when the place for the names is not private to
// the user.
[[nodiscard]] std::expected<std::variant<std::unique_ptr<InstanceLock>, HandedOver>, std::string>
claim_instance(std::string_view identifier, std::string_view data);

}  // namespace merrowin::platform
