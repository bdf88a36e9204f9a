#pragma once

#include "LumorraRemoteProtocol/agent/RemoteComputerRosterKind.h"

#include <optional>
#include <string>

namespace lumorra::protocol {

// The status line of a roster entry, in English or Simplified Chinese.
struct RemoteComputerRosterCopy {
    RemoteComputerRosterCopy() = delete;

    // `computerOnline` refines the `offline` line: online, offline, or (absent) not connected.
    static std::string status(RemoteComputerRosterKind kind, bool chinese, std::optional<bool> computerOnline);
};

}  // namespace lumorra::protocol
