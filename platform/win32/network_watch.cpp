// Network changes from the IP helper: the system calls on a pool thread, so each report is posted
// to the host's main thread, where a burst is gathered with the host's timers and the network's
// availability is read once it has settled.
#include "platform/win32/network_watch.h"

// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <utility>
#include <vector>

#include "platform/win32/win32_host.h"

namespace merrowin::platform::win32 {

struct NetworkWatch::Shared {
    Win32Host& host;
    std::function<void()> back;
    Availability available;
    // Main thread: the latest report; only the timer of the latest one reads the network.
    unsigned long latest = 0;
};

namespace {

VOID NETIOAPI_API_ on_interface_change(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
    if (auto shared = static_cast<std::weak_ptr<NetworkWatch::Shared>*>(context)->lock()) {
        // Not through NetworkWatch: the watch may be ending on the main thread right now, and
        // its registration's end waits for this call.
        std::weak_ptr<NetworkWatch::Shared> weak = shared;
        shared->host.post([weak] {
            auto settled = weak.lock();
            if (!settled) return;
            unsigned long report = ++settled->latest;
            settled->host.after(NETWORK_SETTLE_TIME, [weak, report] {
                auto shared = weak.lock();
                if (!shared || report != shared->latest) return;
                if (shared->available()) shared->back();
            });
        });
    }
}

}  // namespace

bool network_available() {
    constexpr ULONG FLAGS = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The list can grow between the calls.
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = GetAdaptersAddresses(AF_UNSPEC, FLAGS, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR) return false;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        if (adapter->OperStatus == IfOperStatusUp && adapter->IfType != IF_TYPE_SOFTWARE_LOOPBACK &&
            adapter->FirstUnicastAddress != nullptr) {
            return true;
        }
    }
    return false;
}

NetworkWatch::NetworkWatch(Win32Host& host, std::function<void()> back, Availability available)
    : shared_(std::make_shared<Shared>(Shared{host, std::move(back), std::move(available)})),
      context_(std::make_unique<std::weak_ptr<Shared>>(shared_)) {
    host.main_thread().check();
    HANDLE registration = nullptr;
    if (NotifyIpInterfaceChange(AF_UNSPEC, &on_interface_change, context_.get(), FALSE, &registration) ==
        NO_ERROR) {
        registration_ = registration;
    }
}

NetworkWatch::~NetworkWatch() {
    shared_->host.main_thread().check();
    // Waits for a report in progress; none starts afterwards, so the context can go.
    if (registration_ != nullptr) CancelMibChangeNotify2(registration_);
}

void NetworkWatch::changed() {
    on_interface_change(context_.get(), nullptr, MibParameterNotification);
}

}  // namespace merrowin::platform::win32
