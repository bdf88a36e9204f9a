#include "LumorraRemoteProtocol/presentation/RemoteFramePresentationTiming.h"

#include <cmath>

namespace lumorra::protocol {

std::optional<double> RemoteFramePresentationTiming::presentationUptime(double hostTime, double callbackHostTime,
                                                                        double callbackUptime,
                                                                        double submittedAt) noexcept {
    for (double value : {hostTime, callbackHostTime, callbackUptime, submittedAt}) {
        if (!std::isfinite(value) || value < 0) return std::nullopt;
    }
    if (hostTime <= 0 || hostTime > callbackHostTime) return std::nullopt;
    const double uptime = callbackUptime - (callbackHostTime - hostTime);
    if (uptime < submittedAt || uptime > callbackUptime) return std::nullopt;
    return uptime;
}

}  // namespace lumorra::protocol
