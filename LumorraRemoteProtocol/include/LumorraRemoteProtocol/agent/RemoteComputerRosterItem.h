#pragma once

#include "LumorraRemoteProtocol/agent/RemoteComputerRosterHost.h"
#include "LumorraRemoteProtocol/agent/RemoteComputerRosterKind.h"

namespace lumorra::protocol {

struct RemoteComputerRosterItem {
    RemoteComputerRosterHost host;
    RemoteComputerRosterKind kind = RemoteComputerRosterKind::unknownUntilEnrolled;

    bool operator==(const RemoteComputerRosterItem&) const = default;
};

}  // namespace lumorra::protocol
