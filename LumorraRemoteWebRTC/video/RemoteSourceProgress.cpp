/*
 * Sorts source pictures into replayed, fresh and unconfirmed totals, and reports them with the age
 * in milliseconds of the last fresh one.
 */
#include "LumorraRemoteWebRTC/video/RemoteSourceProgress.h"

#include "LumorraCore/text/ShortestDecimal.h"

#include <algorithm>

namespace lumorra::webrtc {

// Replay is tested first, so a replayed picture with new content counts only as a replay and
// doesn't renew lastFreshAt.
void RemoteSourceProgress::count(bool hasNewContent, bool isReplay, double now) {
    if (isReplay) {
        ++replayTotal;
    } else if (hasNewContent) {
        ++freshTotal;
        lastFreshAt = now;
    } else {
        ++unconfirmedTotal;
    }
}

std::map<std::string, std::string> RemoteSourceProgress::fields(double now) const {
    std::map<std::string, std::string> fields{{"freshTotal", std::to_string(freshTotal)},
                                              {"replayTotal", std::to_string(replayTotal)},
                                              {"unconfirmedTotal", std::to_string(unconfirmedTotal)}};
    // Left out until a first fresh picture has come.
    if (lastFreshAt) fields["freshAgeMs"] = core::shortestDecimal(std::max(now - *lastFreshAt, 0.0) * 1000);
    return fields;
}

}  // namespace lumorra::webrtc
