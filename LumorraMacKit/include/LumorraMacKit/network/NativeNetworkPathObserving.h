#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraMacKit/network/NativeNetworkPathSnapshot.h"

#include <functional>

namespace lumorra::mackit {

// The network path as "network.pathStatus" reports it.
class NativeNetworkPathObserving {
public:
    using OnChange = std::function<void(const NativeNetworkPathSnapshot&)>;

    virtual ~NativeNetworkPathObserving();
    // On the main context: the current snapshot; `onChange` replaces the previous subscriber and hears
    // each later change, on the main context.
    virtual core::asio::awaitable<NativeNetworkPathSnapshot> currentStatus(OnChange onChange) = 0;
};

}  // namespace lumorra::mackit
