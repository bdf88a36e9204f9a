#include "LumorraRemoteProtocol/quality/RemoteVideoCodecNegotiation.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace lumorra::protocol {

RemoteVideoCodec RemoteVideoCodecNegotiation::select(bool controllerDecodesHEVC, bool controllerReportsFeedback,
                                                     bool hostEncodesHEVC) noexcept {
    return controllerDecodesHEVC && controllerReportsFeedback && hostEncodesHEVC ? RemoteVideoCodec::h265
                                                                                 : RemoteVideoCodec::h264;
}

std::vector<std::size_t> RemoteVideoCodecNegotiation::orderedCodecNames(std::span<const std::string> names,
                                                                         RemoteVideoCodec preferred) {
    std::vector<std::pair<int, std::size_t>> ranked;
    for (std::size_t position = 0; position < names.size(); ++position) {
        const std::optional<RemoteVideoCodec> codec = remoteVideoCodecFromCodecName(names[position]);
        int rank = 2;  // another codec, retransmission or redundancy format
        if (codec == preferred) rank = 0;
        else if (codec == RemoteVideoCodec::h264) rank = 1;  // the fallback beside a preferred H.265
        else if (codec) continue;                            // H.265 when H.264 is preferred
        ranked.emplace_back(rank, position);
    }
    std::sort(ranked.begin(), ranked.end());  // the position breaks ties, so input order holds
    std::vector<std::size_t> order;
    order.reserve(ranked.size());
    for (const auto& entry : ranked) order.push_back(entry.second);
    return order;
}

}  // namespace lumorra::protocol
