#pragma once

#include "LumorraPlatform/network/NetworkPathMonitor.h"

#include <mutex>
#include <span>

namespace lumorra::webrtc {

// Whether the current network path is cellular, shared by its owner, the engine and its delegates.
// Readers treat an absent instance as not cellular.
class RemoteCellularNetworkState {
public:
    bool usesCellular() const;
    void update(bool usesCellular);
    // Only a path classified "cellular" sets the flag; every other class clears it.
    void update(bool satisfied, std::span<const platform::NetworkInterfaceType> interfaceTypes);

    static bool isCellular(bool satisfied, std::span<const platform::NetworkInterfaceType> interfaceTypes);

private:
    mutable std::mutex lock_;  // never held while taking another lock
    bool cellular_ = false;
};

}  // namespace lumorra::webrtc
