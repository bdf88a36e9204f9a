#pragma once

#include "LumorraRemoteProtocol/host/RemoteHostPublishedStatus.h"

namespace lumorra::mackit {

// Where the agent that owns the remote-host loops publishes its state for the other processes.
class MacRemoteHostStatusStoring {
public:
    virtual ~MacRemoteHostStatusStoring() = default;
    // Throws when the status cannot be written whole.
    virtual void write(const protocol::RemoteHostPublishedStatus& status) = 0;
};

}  // namespace lumorra::mackit
