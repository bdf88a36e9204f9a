#pragma once

#include "LumorraRemoteProtocol/host/RemoteHostKeepAwakePolicy.h"

namespace lumorra::host {

// The user's power settings, read afresh at every access.
class HostPowerSettingsReading {
public:
    virtual ~HostPowerSettingsReading() = default;
    virtual protocol::RemoteHostKeepAwakeMode keepAwakeMode() const = 0;
    virtual bool lockOnSessionEnd() const = 0;
};

}  // namespace lumorra::host
