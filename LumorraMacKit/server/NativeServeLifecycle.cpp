/*
 * Runs the steps around serving: migration before the first request, a mark at end of input, and
 * an ordered shutdown whose result becomes the exit status. Parts that are not set are skipped.
 */
#include "LumorraMacKit/server/NativeServeLifecycle.h"

#include "LumorraMacKit/privacy/NativeLocalPrivacyBackend.h"

namespace lumorra::mackit {

bool NativeServeLifecycle::start() const {
    if (!bridgeJobs) return true;
    try {
        bridgeJobs->migrate();
        return true;
    } catch (...) {
        return false;
    }
}

void NativeServeLifecycle::endOfInput() const {
    if (bridgeJobs && bridgeJobs->enabled()) bridgeJobs->markInputClosed();
}

int NativeServeLifecycle::shutdown() const {
    // A failed bridge shutdown is remembered, not returned at once, so the remaining parts still
    // shut down.
    const bool ok = !bridgeJobs || bridgeJobs->shutdown();
    if (shutdownRing) shutdownRing();
    if (shutdownDictation) shutdownDictation();
    if (localPrivacy) localPrivacy->shutdown();
    return ok ? 0 : 1;
}

}  // namespace lumorra::mackit
