#include "LumorraRemoteMac/session/HostSessionResourceLease.h"

namespace lumorra::host {

bool HostSessionResourceLease::observe(bool transportReady, core::ContinuousPoint now) {
    if (transportReady) {
        unavailableSince.reset();
        return false;
    }
    if (!unavailableSince) {
        unavailableSince = now;
        return false;
    }
    return now - *unavailableSince >= grace;
}

}  // namespace lumorra::host
