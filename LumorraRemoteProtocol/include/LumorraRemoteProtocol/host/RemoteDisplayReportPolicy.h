#pragma once

#include "LumorraRemoteProtocol/host/RemoteDisplayInfo.h"
#include "LumorraRemoteProtocol/host/RemoteHostMessage.h"

#include <optional>
#include <span>
#include <string>

namespace lumorra::protocol {

// Whether and what the host reports of its display list.
struct RemoteDisplayReportPolicy {
    RemoteDisplayReportPolicy() = delete;

    static bool shouldReport(std::int64_t displayCount) noexcept { return displayCount > 0; }
    // The display list message, only when some display's id is the active id. The other bounds are
    // left to the codec.
    static std::optional<RemoteHostMessage> message(std::span<const RemoteDisplayInfo> displays,
                                                    const std::string& activeId);
};

}  // namespace lumorra::protocol
