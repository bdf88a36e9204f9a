#pragma once

#include "LumorraRemoteProtocol/host/RemoteHostPublishedStatus.h"

#include <optional>

namespace lumorra::mackit {

// Where the agent that owns the remote-host loops publishes its state for the other processes, and
// where those read it back.
class MacRemoteHostStatusStoring {
public:
    virtual ~MacRemoteHostStatusStoring() = default;
    // Throws when the status cannot be written whole.
    virtual void write(const protocol::RemoteHostPublishedStatus& status) = 0;
    // The status last written; nothing when none was. Throws when it cannot be read or decoded.
    virtual std::optional<protocol::RemoteHostPublishedStatus> read() = 0;
};

}  // namespace lumorra::mackit
