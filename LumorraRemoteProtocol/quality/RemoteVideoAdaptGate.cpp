#include "LumorraRemoteProtocol/quality/RemoteVideoAdaptGate.h"

namespace lumorra::protocol {

std::optional<RemoteVideoAdaptGate::Setting> RemoteVideoAdaptGate::consume(std::int64_t width, std::int64_t height,
                                                                           std::int64_t fps) {
    if (width <= 0 || height <= 0 || fps <= 0) return std::nullopt;
    const Setting setting{width, height, fps};
    if (last == setting) return std::nullopt;
    last = setting;
    return setting;
}

}  // namespace lumorra::protocol
