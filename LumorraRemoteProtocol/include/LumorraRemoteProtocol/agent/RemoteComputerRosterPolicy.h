#pragma once

#include "LumorraRemoteProtocol/agent/RemoteComputerRosterItem.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// Classifies the account's computers for a controller's list of the other computers.
struct RemoteComputerRosterPolicy {
    RemoteComputerRosterPolicy() = delete;

    // In list order, without this device's own host. While `thisHostId` is unknown every host (its own
    // included) is `unknownUntilEnrolled`.
    static std::vector<RemoteComputerRosterItem> others(const std::vector<RemoteComputerRosterHost>& hosts,
                                                        const std::optional<std::string>& thisHostId,
                                                        std::string_view thisControllerDeviceId);

    static constexpr bool canOpen(const RemoteComputerRosterItem& item) noexcept {
        return item.kind == RemoteComputerRosterKind::ready || item.kind == RemoteComputerRosterKind::ownedSession;
    }
};

}  // namespace lumorra::protocol
