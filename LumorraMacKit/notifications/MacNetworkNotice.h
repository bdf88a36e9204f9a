#pragma once

#include <optional>
#include <string>

namespace lumorra::mackit {

// A peer-network notice: a peer's device key changed, or a device used this Mac for the first time.
struct MacNetworkNotice {
    enum class Kind { firstUse, keyChanged };

    Kind kind = Kind::keyChanged;
    std::string title;  // not shown: a changed key shows "Lumorra", a first use the catalogue's title
    std::string body;
    std::string deviceId;
    std::string deviceName;
    std::optional<std::string> keyId;

    bool operator==(const MacNetworkNotice&) const = default;
};

}  // namespace lumorra::mackit
