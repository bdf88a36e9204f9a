#pragma once

#include "LumorraRemoteProtocol/RemoteComputerRosterHost.h"
#include "LumorraRemoteProtocol/RemoteComputerRosterKind.h"

namespace lumorra::protocol {

struct RemoteComputerRosterItem {
    RemoteComputerRosterHost host;
    RemoteComputerRosterKind kind = RemoteComputerRosterKind::unknownUntilEnrolled;

    bool operator==(const RemoteComputerRosterItem&) const = default;
};

}  // namespace lumorra::protocol
