#include "LumorraRemoteWebRTC/nat/RemoteCellularNetworkState.h"

#include "LumorraRemoteWebRTC/nat/RemoteNetworkPathClass.h"

namespace lumorra::webrtc {

bool RemoteCellularNetworkState::usesCellular() const {
    std::lock_guard guard(lock_);
    return cellular_;
}

void RemoteCellularNetworkState::update(bool usesCellular) {
    std::lock_guard guard(lock_);
    cellular_ = usesCellular;
}

void RemoteCellularNetworkState::update(bool satisfied,
                                        std::span<const platform::NetworkInterfaceType> interfaceTypes) {
    const bool cellular = isCellular(satisfied, interfaceTypes);  // classified outside the lock
    std::lock_guard guard(lock_);
    cellular_ = cellular;
}

bool RemoteCellularNetworkState::isCellular(bool satisfied,
                                            std::span<const platform::NetworkInterfaceType> interfaceTypes) {
    return RemoteNetworkPathClass::classify(satisfied, interfaceTypes) == "cellular";
}

}  // namespace lumorra::webrtc
