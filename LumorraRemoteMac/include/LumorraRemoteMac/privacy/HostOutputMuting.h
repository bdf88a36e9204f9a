#pragma once

#include "LumorraRemoteMac/privacy/HostOutputMuteRecord.h"

namespace lumorra::host {

// Silences the default sound output for the privacy curtain and undoes it from the record.
class HostOutputMuting {
public:
    virtual ~HostOutputMuting() = default;

    virtual bool isMuted() = 0;
    // Throws HostOutputMuteError.
    virtual HostOutputMuteRecord mute() = 0;
    // Never fails.
    virtual void restore(const HostOutputMuteRecord& record) = 0;
};

}  // namespace lumorra::host
