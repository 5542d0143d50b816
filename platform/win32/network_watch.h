// The host's "network came back" on Windows. NotifyIpInterfaceChange reports every change of an IP
// interface (one going up or down, its addresses or routes changing) on a thread of the system's
// pool, usually several in a row for one real change. The reports are gathered on the main thread
// until none has come for NETWORK_SETTLE_TIME; then, if the network is available, `back` runs once
// there. Internal to this backend.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace merrowin::platform::win32 {

class Win32Host;

inline constexpr std::chrono::milliseconds NETWORK_SETTLE_TIME{1000};

// True when an interface other than loopback is up and has a unicast address.
[[nodiscard]] bool network_available();

class NetworkWatch {
public:
    using Availability = std::function<bool()>;

    // Starts listening. Main thread. Should the system refuse the registration, the watch stays
    // silent (pages that failed to load still try again on their own).
    NetworkWatch(Win32Host& host, std::function<void()> back, Availability available = &network_available);
    // Ends the registration, waiting for a report in progress; what is already posted is dropped.
    // Main thread.
    ~NetworkWatch();
    NetworkWatch(const NetworkWatch&) = delete;
    NetworkWatch& operator=(const NetworkWatch&) = delete;

    // The system registration is in place.
    [[nodiscard]] bool listening() const { return registration_ != nullptr; }
    // A change was reported. Any thread.
    void changed();

    // What the system's callback and the posted work reach, never the watch itself. Opaque.
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    // Handed to the system as the callback's context; outlives the registration.
    std::unique_ptr<std::weak_ptr<Shared>> context_;
    // The registration's HANDLE (this header leaves out <windows.h>, which must follow the IP
    // helper's socket headers where both are used).
    void* registration_ = nullptr;
};

}  // namespace merrowin::platform::win32
