#include "LumorraRemoteMac/privacy/HostPrivacyReleaseDeduper.h"

namespace lumorra::host {

bool HostPrivacyReleaseDeduper::shouldFire(double t) {
    if (lastFire) {
        const double since = t - *lastFire;
        if (since >= 0 && since < window) return false;
    }
    lastFire = t;
    return true;
}

}  // namespace lumorra::host
