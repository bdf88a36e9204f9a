#include "LumorraRemoteProtocol/host/RemoteDisplayReportPolicy.h"

#include <algorithm>

namespace lumorra::protocol {

std::optional<RemoteHostMessage> RemoteDisplayReportPolicy::message(std::span<const RemoteDisplayInfo> displays,
                                                                    const std::string& activeId) {
    const bool listed =
        std::any_of(displays.begin(), displays.end(), [&](const RemoteDisplayInfo& d) { return d.id == activeId; });
    if (!listed) return std::nullopt;
    return RemoteHostMessage{RemoteHostMessage::DisplayList{{displays.begin(), displays.end()}, activeId}};
}

}  // namespace lumorra::protocol
