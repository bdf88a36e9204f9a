#pragma once

#include "LumorraMacKit/server/NativeJSON.h"
#include "LumorraPlatform/network/NetworkPathMonitor.h"

#include <string>

namespace lumorra::mackit {

// What the UI is told of the machine's network path.
struct NativeNetworkPathSnapshot {
    std::string kind = "unknown";  // "wifi", "ethernet", "cellular", "metered" or "unknown"
    bool expensive = false;
    bool constrained = false;

    bool operator==(const NativeNetworkPathSnapshot&) const = default;

    // {"kind", "expensive", "constrained"}.
    NativeJSON json() const;

    // In order: not satisfied → unknown; any cellular interface → cellular (always expensive); expensive
    // or constrained → metered; then Wi-Fi, then wired Ethernet; anything else unknown.
    static NativeNetworkPathSnapshot classify(const platform::NetworkPath& path);
};

}  // namespace lumorra::mackit
